#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zv {

// Whole GiB figures for one machine.
struct MemoryLimits {
    int total_gb = 8;
    std::optional<int> available_gb;
    int min_heap_gb = 1;
    int max_heap_gb = 6;
    int recommended_heap_gb = 4;
};

struct JvmMemorySanitizationResult {
    std::vector<std::string> arguments;
    std::optional<int> original_max_gb;
    std::optional<int> max_gb;
    bool changed = false;
    bool removed_initial_heap = false;
};

// Raw byte counts as the operating system reported them; either may be unmeasured.
struct PhysicalMemory {
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::uint64_t> available_bytes;
};

// Where the Linux and POSIX readings come from; tests give their own texts and numbers.
struct MemoryProbe {
    // The text of /proc/meminfo, or none when it cannot be read.
    std::function<std::optional<std::string>()> read_meminfo;
    // sysconf(_SC_PAGE_SIZE) and sysconf(_SC_PHYS_PAGES), or none when the query fails.
    std::function<std::optional<long long>()> page_size;
    std::function<std::optional<long long>()> physical_pages;
};

// The launcher's rules for the game's Java heap. Stateless; every call may run on any thread.
class MemoryPreferencesService {
public:
    static constexpr std::uint64_t GIB = 1073741824ULL;
    static constexpr int MIN_HEAP_GB = 1;
    static constexpr int SYSTEM_RESERVE_GB = 2;
    static constexpr int ABSOLUTE_MAX_HEAP_GB = 32;
    static constexpr int FALLBACK_TOTAL_GB = 8;

    // Measured anew at every call.
    static MemoryLimits detect_limits();
    static MemoryLimits limits_for(const PhysicalMemory& memory);

    static PhysicalMemory read_physical_memory();
    static PhysicalMemory read_physical_memory(const MemoryProbe& probe);
    static MemoryProbe system_probe();

    // None for null, booleans, containers, non-positive numbers and unreadable texts.
    static std::optional<int> parse_memory_gb(const nlohmann::ordered_json& value);

    static int normalize_max_ram_gb(const nlohmann::ordered_json& value,
                                    const std::optional<MemoryLimits>& limits = std::nullopt,
                                    std::optional<int> default_gb = std::nullopt);
    static std::optional<std::string> format_xmx_argument(
        const nlohmann::ordered_json& value,
        const std::optional<MemoryLimits>& limits = std::nullopt);

    static JvmMemorySanitizationResult sanitize_jvm_arguments(
        const std::vector<std::string>& arguments, const nlohmann::ordered_json& fallback_max_gb,
        const std::optional<MemoryLimits>& limits = std::nullopt);
    static JvmMemorySanitizationResult sanitize_jvm_arguments(
        const std::vector<std::string>& arguments,
        std::optional<int> fallback_max_gb = std::nullopt,
        const std::optional<MemoryLimits>& limits = std::nullopt);
};

}  // namespace zv
