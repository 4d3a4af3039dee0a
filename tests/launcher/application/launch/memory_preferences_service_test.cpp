/*
 * Tests how the launcher turns memory readings and user settings into heap options for the JVM. A
 * reading in bytes becomes limits in whole GiB, and those limits then clamp what a setting or an
 * argument list asks for. Readings are passed in as numbers or as lambdas, so apart from one call
 * to detect_limits() the results do not depend on the host. Most rules are given as tables of
 * cases, each with the exact result expected.
 */
#include "launcher/application/launch/memory_preferences_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zv {
namespace {

using Memory = MemoryPreferencesService;
using nlohmann::ordered_json;

constexpr std::uint64_t GIB = Memory::GIB;

// Available memory is left unmeasured. machine(16) gives a maximum heap of 14 and a recommended
// heap of 6, which are the 14 and 6 expected in the tests below.
MemoryLimits machine(int total_gb) { return Memory::limits_for({total_gb * GIB, std::nullopt}); }

TEST(MemoryPreferences, LimitsFollowThePhysicalMemory) {
    struct Case {
        std::optional<std::uint64_t> total;
        int total_gb, max_heap, recommended;
    };
    // The maximum leaves 1 GiB to the system on machines of 2 to 4 GiB and 2 GiB from 6 GiB on,
    // but never falls below 1 or rises above 32: 16 gives 14, while 64 gives 32 and not 62. The
    // recommended heap grows more slowly and stays within the maximum.
    const Case cases[] = {
        {1 * GIB, 1, 1, 1},
        {2 * GIB, 2, 1, 1},
        {3 * GIB, 3, 2, 2},
        {4 * GIB, 4, 3, 2},
        {6 * GIB, 6, 4, 4},
        {8 * GIB, 8, 6, 4},
        {16 * GIB, 16, 14, 6},
        {32 * GIB, 32, 30, 8},
        {64 * GIB, 64, 32, 12},
        // Less than one GiB still counts as one; 7.9 GiB counts as 7.
        {GIB / 2, 1, 1, 1},
        {79 * GIB / 10, 7, 5, 4},
        // Unmeasured, or measured as nothing: the fallback machine.
        {std::nullopt, 8, 6, 4},
        {0, 8, 6, 4},
    };
    for (const auto& c : cases) {
        // The trace reads 0 both for the row without a total and for the row whose total is zero.
        SCOPED_TRACE(c.total.value_or(0));
        auto limits = Memory::limits_for({c.total, std::nullopt});
        EXPECT_EQ(limits.total_gb, c.total_gb);
        EXPECT_EQ(limits.max_heap_gb, c.max_heap);
        EXPECT_EQ(limits.recommended_heap_gb, c.recommended);
        EXPECT_EQ(limits.min_heap_gb, 1);
    }
    // Available memory is rounded down, so the 7 extra bytes vanish. Below one GiB it is reported
    // as absent, whereas the total is raised to 1.
    EXPECT_EQ(Memory::limits_for({16 * GIB, 5 * GIB + 7}).available_gb, 5);
    EXPECT_EQ(Memory::limits_for({16 * GIB, GIB - 1}).available_gb, std::nullopt);
}

TEST(MemoryPreferences, ReadsMeminfoAndFallsBackToThePageCount) {
    // The page size is fixed at 4096 bytes, so a case controls the fallback total by its page
    // count alone.
    auto probe = [](std::optional<std::string> meminfo, std::optional<long long> pages) {
        MemoryProbe p;
        p.read_meminfo = [meminfo] { return meminfo; };
        p.page_size = [] { return std::optional<long long>(4096); };
        p.physical_pages = [pages] { return pages; };
        return p;
    };
    const std::uint64_t kib = 1024;
    // One page would give only 4096 bytes, so the expected total shows that meminfo is preferred
    // when it can be read. Its kB are units of 1024 bytes.
    auto both = Memory::read_physical_memory(
        probe("MemTotal:       16303428 kB\nMemFree: 1 kB\nMemAvailable:    9000000 kB\n", 1));
    EXPECT_EQ(both.total_bytes, 16303428 * kib);
    EXPECT_EQ(both.available_bytes, 9000000 * kib);

    // A broken number spoils both readings; the page count then gives the total alone.
    auto broken = Memory::read_physical_memory(
        probe("MemTotal: lots kB\nMemAvailable: 9000000 kB\n", 1024 * 1024));
    // 1,048,576 pages of 4096 bytes make 4 GiB.
    EXPECT_EQ(broken.total_bytes, 4096ULL * 1024 * 1024);
    EXPECT_EQ(broken.available_bytes, std::nullopt);

    auto unreadable = Memory::read_physical_memory(probe(std::nullopt, 2048));
    EXPECT_EQ(unreadable.total_bytes, 4096ULL * 2048);

    auto nothing = Memory::read_physical_memory(probe(std::nullopt, std::nullopt));
    EXPECT_EQ(nothing.total_bytes, std::nullopt);
    EXPECT_EQ(Memory::limits_for(nothing).total_gb, 8);

    // The real machine gives some answer, whatever it is.
    EXPECT_GE(Memory::detect_limits().total_gb, 1);
}

TEST(MemoryPreferences, ParsesHeapSizes) {
    struct Case {
        // The value is JSON because a setting may hold a string, a number or something that is no
        // size at all; an empty expectation means it is refused.
        ordered_json value;
        std::optional<int> expected;
    };
    // After -Xmx or -Xms the unit may be in either case and the size is rounded up to whole GiB,
    // at least 1: 1536M gives 2 and 0G gives 1. Without a unit the number already counts GiB. Bare
    // digits do too, but take no unit and must not be zero. JSON numbers are cut down, so 4.9
    // gives 4 and 0.5, which becomes 0, is refused. No upper limit applies here, hence 4096;
    // clamping is left to normalize_max_ram_gb().
    const Case cases[] = {
        {"-Xmx512m", 1},
        {"-Xmx1536M", 2},
        {"-Xmx2048k", 1},
        {"-Xmx0G", 1},
        {"-Xms6g", 6},
        {"-Xmx8", 8},
        {"  -Xmx3G ", 3},
        {"4096", 4096},
        {" 12 ", 12},
        {"0", std::nullopt},
        {"4G", std::nullopt},
        {"-XMX4G", std::nullopt},
        {"-Xmx4T", std::nullopt},
        {"-Xmx", std::nullopt},
        {"-Xmz4G", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {4.9, 4},
        {7, 7},
        {0.5, std::nullopt},
        {-3, std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {ordered_json::array({4}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(Memory::parse_memory_gb(c.value), c.expected);
    }
}

TEST(MemoryPreferences, ClampsAndFormatsTheMaximumHeap) {
    auto limits = machine(16);
    EXPECT_EQ(Memory::normalize_max_ram_gb(64, limits), 14);
    EXPECT_EQ(Memory::normalize_max_ram_gb("-Xmx512m", limits), 1);
    EXPECT_EQ(Memory::normalize_max_ram_gb("junk", limits), 6);
    // An explicit fallback takes the place of the recommended 6.
    EXPECT_EQ(Memory::normalize_max_ram_gb("junk", limits, 10), 10);
    // The fallback is clamped as well, so 99 ends at 14.
    EXPECT_EQ(Memory::normalize_max_ram_gb(nullptr, limits, 99), 14);

    // Null and blank text mean that no maximum was chosen, so no argument is produced at all.
    EXPECT_EQ(Memory::format_xmx_argument(nullptr, limits), std::nullopt);
    EXPECT_EQ(Memory::format_xmx_argument("  ", limits), std::nullopt);
    EXPECT_EQ(Memory::format_xmx_argument("8", limits), "-Xmx8G");
    EXPECT_EQ(Memory::format_xmx_argument(100, limits), "-Xmx14G");
    // Unreadable is not blank: it gets the recommended heap.
    EXPECT_EQ(Memory::format_xmx_argument("lots", limits), "-Xmx6G");
}

TEST(MemoryPreferences, CleansJvmArguments) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* name;
        Args input;
        std::optional<int> fallback;
        Args expected;
        // The first is the maximum read from the input before clamping, the second the one that
        // ends up in the list: -Xmx64G gives 64 and 14.
        std::optional<int> original, written;
        // Moving the maximum to the front counts as a change, but trimming or dropping blank
        // entries does not.
        bool changed, removed_initial;
    };
    // A fallback is used only when the input has no readable maximum: the clean list keeps its 4
    // although 2 is offered, while -Xmx4T gives way to 3. Every heap option is taken out,
    // including lower-case and unreadable ones, and at most one -Xmx is put back at the front.
    // Initial heap options are not put back.
    const Case cases[] = {
        {"heap options replaced and repeats dropped",
         {"-Xms1G", "-Xmx64G", "-XX:+UseG1GC", "-XX:+UseG1GC"},
         std::nullopt,
         {"-Xmx14G", "-XX:+UseG1GC"},
         64,
         14,
         true,
         true},
        {"the maximum moves to the front",
         {"-XX:+UseG1GC", "-Xmx4G"},
         std::nullopt,
         {"-Xmx4G", "-XX:+UseG1GC"},
         4,
         4,
         true,
         false},
        {"already clean",
         {"-Xmx4G", "-XX:+UseG1GC"},
         2,
         {"-Xmx4G", "-XX:+UseG1GC"},
         4,
         4,
         false,
         false},
        {"empty with a fallback", {}, 6, {"-Xmx6G"}, std::nullopt, 6, true, false},
        {"empty without one", {}, std::nullopt, {}, std::nullopt, std::nullopt, false, false},
        {"unreadable maximum gives way to the fallback",
         {"-Xmx4T", "-Dx=1"},
         3,
         {"-Xmx3G", "-Dx=1"},
         std::nullopt,
         3,
         true,
         false},
        {"the last valid maximum wins",
         {"-Xmx2G", "-xmx9G", "-Xmx5G", "-Xmx4T"},
         std::nullopt,
         {"-Xmx5G"},
         5,
         5,
         true,
         false},
        {"blanks trimmed and dropped",
         {"  -Dx=1 ", "", "   "},
         std::nullopt,
         {"-Dx=1"},
         std::nullopt,
         std::nullopt,
         false,
         false},
        {"lower-case initial heap is dropped",
         {"-xms512m", "-Dy"},
         std::nullopt,
         {"-Dy"},
         std::nullopt,
         std::nullopt,
         true,
         true},
        // An option keeps its value: two different opens stay two pairs, a repeated pair goes.
        {"option values stay with their option",
         {"--add-opens", "java.base/java.lang=ALL-UNNAMED", "--add-opens",
          "java.base/java.util=ALL-UNNAMED", "--add-opens", "java.base/java.lang=ALL-UNNAMED"},
         std::nullopt,
         {"--add-opens", "java.base/java.lang=ALL-UNNAMED", "--add-opens",
          "java.base/java.util=ALL-UNNAMED"},
         std::nullopt,
         std::nullopt,
         true,
         false},
        {"equal values under different options both stay",
         {"-cp", "a.jar", "-p", "a.jar"},
         std::nullopt,
         {"-cp", "a.jar", "-p", "a.jar"},
         std::nullopt,
         std::nullopt,
         false,
         false},
    };
    auto limits = machine(16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = Memory::sanitize_jvm_arguments(c.input, c.fallback, limits);
        EXPECT_EQ(result.arguments, c.expected);
        EXPECT_EQ(result.original_max_gb, c.original);
        EXPECT_EQ(result.max_gb, c.written);
        EXPECT_EQ(result.changed, c.changed);
        EXPECT_EQ(result.removed_initial_heap, c.removed_initial);
    }
    // A setting value as the fallback is read like any heap size.
    EXPECT_EQ(Memory::sanitize_jvm_arguments({}, ordered_json("-Xmx3072m"), limits).arguments,
              std::vector<std::string>{"-Xmx3G"});
    // A value that is no heap size acts like no fallback: the list stays empty and does not get
    // the recommended heap.
    EXPECT_TRUE(Memory::sanitize_jvm_arguments({}, ordered_json(true), limits).arguments.empty());
}

}  // namespace
}  // namespace zv
