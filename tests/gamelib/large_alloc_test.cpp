#include "gamelib/large_alloc.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace zv::gamelib {
namespace {

// Vectors on both sides of the line between heap and mapped blocks, grown across it and
// copied: every value stays, and a mapped block starts on a large-page boundary.
TEST(LargeVector, KeepsItsValuesOnBothSidesOfTheLargeBlockLine) {
    constexpr std::size_t per_block = LARGE_BLOCK / sizeof(std::uint64_t);
    for (const std::size_t count : {std::size_t{1}, per_block - 1, per_block, 3 * per_block + 5}) {
        SCOPED_TRACE(count);
        const auto value = [](std::size_t i) { return i * 2654435761u + 7; };
        LargeVector<std::uint64_t> values(count);
        for (std::size_t i = 0; i < count; ++i) values[i] = value(i);
        // Grown by one, across the line for the one just under it.
        values.push_back(value(count));
        const LargeVector<std::uint64_t> copy = values;
        ASSERT_EQ(copy.size(), count + 1);
        for (std::size_t i = 0; i <= count; ++i) ASSERT_EQ(copy[i], value(i)) << i;
        if (copy.capacity() * sizeof(std::uint64_t) >= LARGE_BLOCK) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.data()) % LARGE_BLOCK, 0u);
        }
    }
}

}  // namespace
}  // namespace zv::gamelib
