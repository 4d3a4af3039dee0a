#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace zv::gamelib {

// Blocks of this size and above come from their own mapping in 2 MiB pages, where the system
// grants them; smaller ones from the ordinary heap.
constexpr std::size_t LARGE_BLOCK = std::size_t{2} << 20;

// Memory fresh from the system costs a page fault per 4 KiB page as it is first touched, which
// on a virtual machine costs more than filling the page: an asset index's text and records
// (tens of MiB for a big one) take a few large pages instead of thousands of small ones.
// Raises std::bad_alloc when there is no memory.
void* allocate_large(std::size_t bytes);
void free_large(void* block, std::size_t bytes) noexcept;

template <typename T>
struct LargeAllocator {
    using value_type = T;

    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_large(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept { free_large(block, count * sizeof(T)); }
    // Grown without a value, an element is left as its type leaves it (bytes uninitialised), so
    // a buffer about to be read into is not written twice.
    template <typename U>
    void construct(U* at) noexcept(noexcept(::new (static_cast<void*>(at)) U)) {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace zv::gamelib
