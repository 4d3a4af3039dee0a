/*
 * Works out how large a Java heap the game may get and rewrites JVM argument lists to match.
 * Readings of physical memory become whole-GiB limits in limits_for; user values from JSON, plain
 * text or -Xmx options are read into one GiB count and clamped between those limits. Callers may
 * pass limits of their own, otherwise the machine is measured during the call. A value that cannot
 * be read comes back as nullopt, so the next step can fall back on a default.
 */
#include "launcher/application/launch/memory_preferences_service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zv {
namespace {

constexpr long long INT_CEILING = INT_MAX;

// Digits only, saturating: a silly number of GiB still reads as a large one and is clamped later.
std::optional<long long> read_digits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Capped after each digit, so the next value * 10 + 9 stays far inside long long.
        // Characters past the cap are still checked.
        value = std::min(INT_CEILING, value * 10 + (c - '0'));
    }
    return value;
}

// Rounds up for non-negative values: 1500 by 1024 gives 1 + 1 = 2, while 2048 gives exactly 2.
long long divide_up(long long value, long long by) { return value / by + (value % by != 0); }

// ^-Xm(?<kind>[sx])(?<amount>\d+)(?<unit>[kKmMgG]?)$, letter case counting.
std::optional<int> read_memory_argument(std::string_view text) {
    // Case counts here, so -xmx4g is refused although sanitize_jvm_arguments recognises it as a
    // heap option.
    if (text.size() < 5 || text.substr(0, 3) != "-Xm") return std::nullopt;
    if (text[3] != 's' && text[3] != 'x') return std::nullopt;
    std::string_view rest = text.substr(4);
    char unit = 0;
    if (!rest.empty() && std::string_view("kKmMgG").find(rest.back()) != std::string_view::npos) {
        unit = rest.back();
        rest.remove_suffix(1);
    }
    auto amount = read_digits(rest);
    if (!amount) return std::nullopt;
    // A number without a unit counts as GiB, like one with g. Smaller units round up, so 1536m
    // gives 2, and the final max lifts -Xmx0 to 1.
    long long gb = *amount;
    if (unit == 'm' || unit == 'M') gb = divide_up(gb, 1024);
    if (unit == 'k' || unit == 'K') gb = divide_up(gb, 1048576);
    return static_cast<int>(std::max(1LL, gb));
}

// Only the text is lowered, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

MemoryLimits resolve(const std::optional<MemoryLimits>& limits) {
    return limits ? *limits : MemoryPreferencesService::detect_limits();
}

// The first number after the colon of one meminfo line, in KiB; none when it is not a number.
std::optional<std::uint64_t> meminfo_bytes(std::string_view value) {
    auto text = trim_blanks(value);
    auto end = text.find_first_not_of("0123456789");
    // Keeps 16384000 of "16384000 kB"; the unit itself is not looked at. When only digits are
    // present, end is npos and the whole text is taken.
    std::string_view digits = std::string_view(text).substr(0, end);
    if (digits.empty()) return std::nullopt;
    std::uint64_t kib = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), kib);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    // from_chars has already refused what does not fit 64 bits; this refuses what would wrap when
    // multiplied by 1024.
    if (kib > UINT64_MAX / 1024) return std::nullopt;
    return kib * 1024;
}

std::optional<int> parse_memory_text(std::string_view raw) {
    auto text = trim_blanks(raw);
    if (text.empty()) return std::nullopt;
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        auto value = read_digits(text);
        // A bare 0 is refused, whereas -Xmx0 goes through read_memory_argument and comes out as 1.
        if (!value || *value <= 0) return std::nullopt;
        return static_cast<int>(*value);
    }
    return read_memory_argument(text);
}

}  // namespace

MemoryProbe MemoryPreferencesService::system_probe() {
    MemoryProbe probe;
    probe.read_meminfo = []() -> std::optional<std::string> {
        std::ifstream in("/proc/meminfo");
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) return std::nullopt;
        return text.str();
    };
#ifndef _WIN32
    // On Windows both page functions stay empty, which read_physical_memory tests for before
    // calling them.
    probe.page_size = []() -> std::optional<long long> {
        long value = sysconf(_SC_PAGE_SIZE);
        return value > 0 ? std::optional<long long>(value) : std::nullopt;
    };
    probe.physical_pages = []() -> std::optional<long long> {
        long value = sysconf(_SC_PHYS_PAGES);
        return value > 0 ? std::optional<long long>(value) : std::nullopt;
    };
#endif
    return probe;
}

PhysicalMemory MemoryPreferencesService::read_physical_memory(const MemoryProbe& probe) {
    PhysicalMemory memory;
    if (probe.read_meminfo) {
        if (auto text = probe.read_meminfo()) {
            std::istringstream lines(*text);
            std::string line;
            bool failed = false;
            while (std::getline(lines, line)) {
                auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                auto key = line.substr(0, colon);
                if (key != "MemTotal" && key != "MemAvailable") continue;
                auto bytes = meminfo_bytes(std::string_view(line).substr(colon + 1));
                if (!bytes) {
                    // One unreadable figure discards both, even a MemTotal already read, and the
                    // page count is tried instead.
                    failed = true;
                    break;
                }
                (key == "MemTotal" ? memory.total_bytes : memory.available_bytes) = *bytes;
            }
            if (failed) memory = {};
        }
    }
    if (memory.total_bytes) return memory;
    // Without a total the page count is the only measure, and it knows nothing of free memory.
    memory = {};
    if (probe.page_size && probe.physical_pages) {
        auto size = probe.page_size();
        auto pages = probe.physical_pages();
        // The division tests for overflow without causing it. Pages of 4096 bytes times 4194304
        // pages give 17179869184 bytes, which is 16 GiB.
        if (size && pages && *size > 0 && *pages > 0 &&
            static_cast<std::uint64_t>(*pages) <= UINT64_MAX / static_cast<std::uint64_t>(*size)) {
            memory.total_bytes =
                static_cast<std::uint64_t>(*size) * static_cast<std::uint64_t>(*pages);
        }
    }
    return memory;
}

PhysicalMemory MemoryPreferencesService::read_physical_memory() {
#ifdef _WIN32
    PhysicalMemory memory;
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status)) {
        memory.total_bytes = status.ullTotalPhys;
        memory.available_bytes = status.ullAvailPhys;
    }
    return memory;
#else
    return read_physical_memory(system_probe());
#endif
}

MemoryLimits MemoryPreferencesService::limits_for(const PhysicalMemory& memory) {
    MemoryLimits limits;
    std::uint64_t bytes = memory.total_bytes.value_or(0);
    // Division rounds down, so 15.6 GiB counts as 15, while a known total under 1 GiB is lifted to
    // 1. An unknown or zero total takes the fallback.
    limits.total_gb = bytes == 0
                          ? FALLBACK_TOTAL_GB
                          : static_cast<int>(std::clamp<std::uint64_t>(bytes / GIB, 1, INT_MAX));
    limits.available_gb.reset();
    // Less than one whole GiB free leaves the field unset, the same as when nothing was measured.
    if (memory.available_bytes && *memory.available_bytes / GIB > 0) {
        limits.available_gb =
            static_cast<int>(std::min<std::uint64_t>(*memory.available_bytes / GIB, INT_MAX));
    }
    int t = limits.total_gb;
    // A total of 2 GiB allows a heap of 1, 4 allows 3 and 8 allows 6; 64 would allow 62 and is cut
    // to 32 by the clamp below.
    int max_heap = t <= 2 ? 1 : t <= 4 ? t - 1 : t - SYSTEM_RESERVE_GB;
    limits.max_heap_gb = std::clamp(max_heap, MIN_HEAP_GB, ABSOLUTE_MAX_HEAP_GB);
    int recommended = t <= 4 ? 2 : t <= 8 ? 4 : t <= 16 ? 6 : t <= 32 ? 8 : 12;
    // The table can exceed the maximum on small machines: 5 GiB looks up 4 but allows only 3, so 3
    // is recommended.
    limits.recommended_heap_gb = std::max(1, std::min(recommended, limits.max_heap_gb));
    limits.min_heap_gb = MIN_HEAP_GB;
    return limits;
}

MemoryLimits MemoryPreferencesService::detect_limits() {
    return limits_for(read_physical_memory());
}

std::optional<int> MemoryPreferencesService::parse_memory_gb(const nlohmann::ordered_json& value) {
    if (value.is_string()) return parse_memory_text(value.get_ref<const std::string&>());
    // Must come before the is_number_integer test, which is also true for unsigned values; a huge
    // one read as int64 could turn negative and be refused.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n == 0) return std::nullopt;
        return static_cast<int>(std::min<std::uint64_t>(n, INT_MAX));
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n <= 0) return std::nullopt;
        return static_cast<int>(std::min<std::int64_t>(n, INT_MAX));
    }
    if (value.is_number_float()) {
        // Fractions are cut off before the test, so 4.9 gives 4, while 0.5 becomes 0 and is
        // refused.
        double n = std::trunc(value.get<double>());
        if (!(n > 0)) return std::nullopt;  // also refuses NaN
        // Compared before the cast, because casting a double beyond int's range is undefined.
        // Infinity gives INT_MAX.
        return n >= INT_CEILING ? INT_MAX : static_cast<int>(n);
    }
    return std::nullopt;
}

int MemoryPreferencesService::normalize_max_ram_gb(const nlohmann::ordered_json& value,
                                                   const std::optional<MemoryLimits>& limits,
                                                   std::optional<int> default_gb) {
    auto bounds = resolve(limits);
    auto gb = parse_memory_gb(value);
    int chosen = gb ? *gb : default_gb ? *default_gb : bounds.recommended_heap_gb;
    // The default and the recommendation pass through the same clamp as a user's value. Limits
    // from the caller must not have a minimum above the maximum, as std::clamp requires.
    return std::clamp(chosen, bounds.min_heap_gb, bounds.max_heap_gb);
}

std::optional<std::string> MemoryPreferencesService::format_xmx_argument(
    const nlohmann::ordered_json& value, const std::optional<MemoryLimits>& limits) {
    // Null and blank text mean no option at all, but other unreadable values such as "abc" still
    // give one, with the recommended size.
    if (value.is_null()) return std::nullopt;
    if (value.is_string() && trim_blanks(value.get_ref<const std::string&>()).empty())
        return std::nullopt;
    return "-Xmx" + std::to_string(normalize_max_ram_gb(value, limits)) + "G";
}

JvmMemorySanitizationResult MemoryPreferencesService::sanitize_jvm_arguments(
    const std::vector<std::string>& arguments, const nlohmann::ordered_json& fallback_max_gb,
    const std::optional<MemoryLimits>& limits) {
    return sanitize_jvm_arguments(arguments, parse_memory_gb(fallback_max_gb), limits);
}

JvmMemorySanitizationResult MemoryPreferencesService::sanitize_jvm_arguments(
    const std::vector<std::string>& arguments, std::optional<int> fallback_max_gb,
    const std::optional<MemoryLimits>& limits) {
    std::vector<std::string> reference;
    for (const auto& argument : arguments) {
        // These trimmed texts are also what the result is compared with at the end, so trimming or
        // dropping blanks alone is no change. None is empty, which argument.front() below relies
        // on.
        auto text = trim_blanks(argument);
        if (!text.empty()) reference.push_back(std::move(text));
    }

    JvmMemorySanitizationResult result;
    std::optional<int> selected;
    // An option and the values after it ("--add-opens", "A/B=C") travel as one group, so a
    // repeated option with a new value is kept and only a repeated whole group is dropped.
    std::vector<std::vector<std::string>> groups;
    bool open_group = false;
    for (const auto& argument : reference) {
        if (starts_with_ignoring_case(argument, "-xmx")) {
            // The last readable -Xmx wins. Unreadable ones are removed as well, without touching
            // the selection.
            if (auto gb = parse_memory_text(argument)) {
                result.original_max_gb = *gb;
                selected = *gb;
            }
            // Without this, a loose value after the removed option would join the option before
            // it.
            open_group = false;
            continue;
        }
        if (starts_with_ignoring_case(argument, "-xms")) {
            result.removed_initial_heap = true;
            open_group = false;
            continue;
        }
        if (argument.front() != '-' && open_group) {
            groups.back().push_back(argument);
            continue;
        }
        groups.push_back({argument});
        open_group = argument.front() == '-';
    }

    std::vector<std::string> kept;
    // Points into groups, which must not change during this loop. For --add-opens A, --add-opens
    // B, --add-opens A the third pair is dropped.
    std::vector<const std::vector<std::string>*> seen;
    for (const auto& group : groups) {
        bool repeated =
            std::any_of(seen.begin(), seen.end(), [&](auto* other) { return *other == group; });
        if (repeated) continue;
        seen.push_back(&group);
        kept.insert(kept.end(), group.begin(), group.end());
    }

    // The fallback counts only when no -Xmx could be read. With neither, no -Xmx is added and the
    // machine is not measured.
    if (!selected && fallback_max_gb && *fallback_max_gb > 0) selected = fallback_max_gb;
    if (selected) {
        auto bounds = resolve(limits);
        // With a maximum of 14, -Xmx64G becomes -Xmx14G while original_max_gb stays 64.
        result.max_gb = std::clamp(*selected, bounds.min_heap_gb, bounds.max_heap_gb);
        result.arguments.push_back("-Xmx" + std::to_string(*result.max_gb) + "G");
    }
    result.arguments.insert(result.arguments.end(), kept.begin(), kept.end());
    // Order counts: -Dx=1 followed by -Xmx4G comes out with -Xmx4G first and is reported as
    // changed.
    result.changed = result.arguments != reference;
    return result;
}

}  // namespace zv
