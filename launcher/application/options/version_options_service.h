#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "launcher/application/launch/memory_preferences_service.h"

namespace zv {

class Version;

// A filled build settings form. `min_ram` is carried but never applied.
struct VersionOptionsPayload {
    std::string name;
    std::string java_path;
    std::string loader_id;
    std::string min_ram;
    std::string max_ram;           // maximum heap in GiB
    std::string custom_args_text;  // one JVM argument per line
    std::string server_host;
    std::string server_port;
    std::string gpu_mode = "dgpu";  // "auto", "igpu" or "dgpu"
    std::optional<std::filesystem::path> image_path;
};

// A server port in the form that is not a whole number; the text is the code.
class InvalidPortError : public InvalidArgument {
public:
    InvalidPortError() : InvalidArgument("invalid_port") {}
};

// One JVM argument preset of the settings form; "keep" has no arguments of its own.
struct JvmArgumentPreset {
    std::string_view key;
    std::string_view label_key;
    std::optional<std::vector<std::string_view>> arguments;
};

// The presets' dropdown entries and the argument lists they stand for.
struct JvmPresetOptions {
    struct Entry {
        std::string text;
        std::string key;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries;
    std::map<std::string, std::vector<std::string>> arguments;  // no entry for "keep"
};

// The service behind a build's settings form: reads the heap size and the extra JVM arguments
// out of the stored ones, offers the presets, and writes a filled form into the build record.
// Beside it, the copy marks and the copy snapshot of a copied maker pack build. Holds only the
// source of the machine's memory limits; callable from any thread.
class VersionOptionsService {
public:
    using LimitsSource = std::function<MemoryLimits()>;
    using Translate = std::function<std::string(std::string_view key)>;

    static constexpr std::string_view COPY_SNAPSHOT_FILE = "zaruvavivediz-copy.json";
    static constexpr std::string_view COPY_SYNC_MODE = "manual";
    static const std::array<JvmArgumentPreset, 3> RECOMMENDED_PRESETS;

    // `limits` measures the machine (MemoryPreferencesService::detect_limits when empty).
    explicit VersionOptionsService(LimitsSource limits = nullptr);

    // (maximum heap GiB, initial heap GiB) from stored arguments; the last of each kind wins.
    static std::pair<std::optional<int>, std::optional<int>> parse_jvm_arguments(
        const std::vector<std::string>& arguments);
    // The arguments that are not heap sizes, trimmed, in order, repeats included.
    static std::vector<std::string> extract_custom_arguments(
        const std::vector<std::string>& arguments);
    // The form text's lines, trimmed; a value line stays with the option before it, and only
    // a repeated whole option (with its values) is dropped.
    static std::vector<std::string> collect_custom_arguments(std::string_view text);
    // The maximum-heap argument first, then the extra options not already present (the same
    // grouping); the initial-heap argument is ignored.
    static std::vector<std::string> compose_jvm_arguments(const std::optional<std::string>& xmx,
                                                          const std::optional<std::string>& xms,
                                                          const std::vector<std::string>& extra);
    // "-Xmx{N}G" within the machine's limits for "-Xmx" and a non-empty value, else nothing.
    std::optional<std::string> format_memory_argument(std::string_view prefix,
                                                      std::string_view value) const;
    static JvmPresetOptions build_preset_options(const Translate& translate);

    // Writes the form into the record; does not save. The whole form is checked first: a port
    // that is not a whole number raises InvalidPortError, and a picture that cannot be read its
    // read error, with the record untouched.
    void apply(Version& version, const VersionOptionsPayload& payload) const;

    // A copy of `options` marked as a manual copy of `source_version_id`.
    static nlohmann::ordered_json mark_manual_copy_options(const nlohmann::ordered_json& options,
                                                           const std::string& source_version_id);
    // Writes COPY_SNAPSHOT_FILE into `destination` (made with its parents); answers its path.
    static std::filesystem::path write_copy_snapshot(
        const Version& source_version, const Version& copied_version,
        const std::filesystem::path& destination,
        std::optional<std::chrono::system_clock::time_point> copied_at = std::nullopt);

private:
    MemoryLimits limits() const;

    LimitsSource _limits;
};

}  // namespace zv
