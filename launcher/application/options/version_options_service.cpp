/*
 * Turns the build options form into the options stored in a build's record, and marks and
 * documents manual copies. In apply() the custom text is split into lines, grouped into options
 * with their values, freed of repeats, joined with the memory argument and passed through the
 * memory limits; the record is touched after that. The copy functions serve the copying of maker
 * packs: one changes the sync keys of the options, the other writes a JSON summary of source and
 * copy. The sole state is the source of the memory limits.
 */
#include "launcher/application/options/version_options_service.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/base64.h"
#include "base/file_util.h"
#include "base/text.h"
#include "base/time_text.h"
#include "launcher/domain/version.h"
#include "launcher/json_format.h"

namespace zv {

namespace {

namespace fs = std::filesystem;

// None of these sets memory, so extract_custom_arguments() keeps them and the maximum stays with
// the form's own field.
constexpr std::array<std::string_view, 4> PERFORMANCE_ARGUMENTS = {
    "-XX:+UseG1GC", "-XX:+UseStringDeduplication", "-XX:MaxGCPauseMillis=80",
    "-XX:+ParallelRefProcEnabled"};

// One parsed memory argument in whole GiB; amounts too large for an int are held at 2147483647.
struct MemoryArgument {
    char kind;  // 'x' maximum, 's' initial
    int gb;
};

// `^-Xm([xs])(\d+)([mMgG]?)$`, letter case counting; megabytes round up to whole GiB (at
// least 1), gigabytes or no unit are taken as they are.
std::optional<MemoryArgument> match_memory_argument(std::string_view text) {
    // Five characters is the shortest match: "-Xm", the kind and one digit.
    if (text.size() < 5 || !text.starts_with("-Xm") || (text[3] != 'x' && text[3] != 's'))
        return std::nullopt;
    std::string_view rest = text.substr(4);
    char unit = 0;
    if (!rest.empty() && std::string_view("mMgG").find(rest.back()) != std::string_view::npos) {
        unit = rest.back();
        rest.remove_suffix(1);
    }
    // "-Xmxg" fails here, its unit removed and no digits left. With signs and blanks ruled out
    // too, from_chars() below can fail through overflow alone.
    if (rest.empty() ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long long amount = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), amount);
    // An overflowing number becomes the largest value, so the cap below turns it into MAX_GB and
    // the argument is not ignored.
    if (error != std::errc() || end != rest.data() + rest.size()) amount = ~0ULL;
    constexpr unsigned long long MAX_GB = 0x7fffffff;
    unsigned long long gb = amount;
    // 1536m gives 1 + 1 = 2 and 2048m gives 2 + 0 = 2; 0m is raised to 1.
    if (unit == 'm' || unit == 'M') gb = std::max(1ULL, amount / 1024 + (amount % 1024 ? 1 : 0));
    return MemoryArgument{text[3], static_cast<int>(std::min(gb, MAX_GB))};
}

// Options with the value tokens after them (those not starting with "-"), as groups; a value
// with no option before it is a group of its own.
std::vector<std::vector<std::string>> option_groups(const std::vector<std::string>& tokens) {
    // "--add-opens", "java.base/java.lang=ALL-UNNAMED", "-Dx=1" become two groups, the first with
    // two tokens. Tokens must not be empty, because front() reads their first character; both
    // callers' lists are filtered for that.
    std::vector<std::vector<std::string>> groups;
    bool open = false;
    for (const auto& token : tokens) {
        if (token.front() != '-' && open) {
            groups.back().push_back(token);
            continue;
        }
        groups.push_back({token});
        // A stray value leaves `open` false, so a second value after it starts a group of its own
        // instead of joining the first.
        open = token.front() == '-';
    }
    return groups;
}

// Appends the groups of `tokens` not already among `seen`.
void append_new_groups(std::vector<std::string>& result,
                       std::vector<std::vector<std::string>>& seen,
                       const std::vector<std::string>& tokens) {
    // Whole groups are compared, not tokens: "--add-opens" with two different values is kept
    // twice, while a repeat of the same pair is dropped. Single tokens compared alone would lose
    // the second "--add-opens" and leave its value stranded.
    for (auto& group : option_groups(tokens)) {
        if (std::find(seen.begin(), seen.end(), group) != seen.end()) continue;
        result.insert(result.end(), group.begin(), group.end());
        seen.push_back(std::move(group));
    }
}

// Python's int() of a trimmed text: an optional sign and ASCII digits.
std::optional<long long> whole_number(const std::string& text) {
    // from_chars() takes a minus but no plus, so the plus is removed by hand and "+-5" refused.
    // "+25565" gives 25565; empty text, trailing characters and overflow give nothing.
    std::string_view digits = text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-')) return std::nullopt;
    }
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The two alphabets differ in two characters, which are swapped here: "-" for "+" and "_" for "/".
std::string standard_base64(std::string_view bytes) {
    std::string text = base64url_encode(bytes, true);
    for (char& c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    return text;
}

nlohmann::json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// An empty version_id is replaced by the record's id. A missing path becomes an empty text, unlike
// the other optional fields, which become null.
nlohmann::json copy_summary(const Version& version) {
    return {{"version_id", version.version_id().empty() ? version.id() : version.version_id()},
            {"id", version.id()},
            {"name", version.name()},
            {"minecraft", optional_text(version.version())},
            {"client", optional_text(version.client())},
            {"loader", optional_text(version.loader())},
            {"loader_version", optional_text(version.loader_version())},
            {"path", version.path().value_or("")}};
}

}  // namespace

// No list ("keep") and an empty list ("none") are different things: build_preset_options() passes
// the second on and leaves the first out.
const std::array<JvmArgumentPreset, 3> VersionOptionsService::RECOMMENDED_PRESETS = {{
    {"keep", "jvm_preset_keep", std::nullopt},
    {"none", "jvm_preset_none", std::vector<std::string_view>{}},
    {"performance", "jvm_preset_performance",
     std::vector<std::string_view>(PERFORMANCE_ARGUMENTS.begin(), PERFORMANCE_ARGUMENTS.end())},
}};

VersionOptionsService::VersionOptionsService(LimitsSource limits) : _limits(std::move(limits)) {}

// Asked anew at each call, so two calls may differ; apply() therefore takes the limits once.
MemoryLimits VersionOptionsService::limits() const {
    return _limits ? _limits() : MemoryPreferencesService::detect_limits();
}

// Answers the maximum first, then the initial size. The last match of a kind wins: "-Xmx2G",
// "-Xmx4G" gives 4.
std::pair<std::optional<int>, std::optional<int>> VersionOptionsService::parse_jvm_arguments(
    const std::vector<std::string>& arguments) {
    std::optional<int> xmx;
    std::optional<int> xms;
    for (const auto& argument : arguments) {
        auto match = match_memory_argument(trim_blanks(argument));
        if (!match) continue;
        (match->kind == 'x' ? xmx : xms) = match->gb;
    }
    return {xmx, xms};
}

// Drops by prefix, not by a full match, so a malformed "-Xmxabc", which parse_jvm_arguments()
// ignores, is left out here too.
std::vector<std::string> VersionOptionsService::extract_custom_arguments(
    const std::vector<std::string>& arguments) {
    std::vector<std::string> extra;
    for (const auto& argument : arguments) {
        std::string text = trim_blanks(argument);
        if (text.empty() || text.starts_with("-Xmx") || text.starts_with("-Xms")) continue;
        extra.push_back(std::move(text));
    }
    return extra;
}

// One line is one token and is not split at blanks: an option and its value form a group when they
// stand on two successive lines. Line ends may be "\n", "\r\n" or a lone "\r".
std::vector<std::string> VersionOptionsService::collect_custom_arguments(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string line = trim_blanks(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    std::vector<std::string> result;
    std::vector<std::vector<std::string>> seen;
    append_new_groups(result, seen, lines);
    return result;
}

// The initial size is accepted but not used. The maximum comes first and counts as seen, so the
// same text in `extra` is not repeated; a different -Xmx there still gets into the result.
std::vector<std::string> VersionOptionsService::compose_jvm_arguments(
    const std::optional<std::string>& xmx, const std::optional<std::string>& /*xms*/,
    const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    std::vector<std::vector<std::string>> seen;
    if (xmx) {
        result.push_back(*xmx);
        seen.push_back({*xmx});
    }
    std::vector<std::string> tokens;
    for (const auto& argument : extra) {
        // Empty arguments have to go before the grouping, which reads the first character of every
        // token.
        if (!argument.empty()) tokens.push_back(argument);
    }
    append_new_groups(result, seen, tokens);
    return result;
}

// Answers nothing for a prefix other than "-Xmx", so an initial size is not formatted.
std::optional<std::string> VersionOptionsService::format_memory_argument(
    std::string_view prefix, std::string_view value) const {
    if (prefix != "-Xmx" || value.empty()) return std::nullopt;
    return MemoryPreferencesService::format_xmx_argument(nlohmann::ordered_json(std::string(value)),
                                                         limits());
}

JvmPresetOptions VersionOptionsService::build_preset_options(const Translate& translate) {
    JvmPresetOptions options;
    for (const auto& preset : RECOMMENDED_PRESETS) {
        options.entries.push_back({translate(preset.label_key), std::string(preset.key)});
        // "keep" gets an entry but no item in `arguments`, "none" an item with an empty list; a
        // lookup by key thus tells leaving the arguments alone from clearing them.
        if (preset.arguments) {
            options.arguments[std::string(preset.key)] =
                std::vector<std::string>(preset.arguments->begin(), preset.arguments->end());
        }
    }
    return options;
}

void VersionOptionsService::apply(Version& version, const VersionOptionsPayload& payload) const {
    // Everything is worked out before the record changes: the record is shared, so a form that
    // is refused must leave it as it was.
    std::optional<nlohmann::ordered_json> server;
    std::string host = trim_blanks(payload.server_host);
    // The port is looked at only when there is a host. With an empty host the server is removed
    // further down, and a port that is no number raises nothing.
    if (!host.empty()) {
        server = nlohmann::ordered_json{{"host", host}};
        std::string port_text = trim_blanks(payload.server_port);
        if (!port_text.empty()) {
            auto port = whole_number(port_text);
            if (!port) throw InvalidPortError();
            (*server)["port"] = *port;
        }
    }
    std::optional<std::string> image;
    // A path that is not a regular file leaves `image` empty, and the record then keeps the image
    // it has.
    if (payload.image_path) {
        std::error_code ec;
        if (fs::is_regular_file(*payload.image_path, ec))
            image = standard_base64(read_file(*payload.image_path));
    }

    // Taken once, so the maximum is formatted and the full argument list checked against the same
    // limits.
    MemoryLimits bounds = limits();
    std::optional<std::string> xmx;
    if (!payload.max_ram.empty()) {
        xmx = MemoryPreferencesService::format_xmx_argument(nlohmann::ordered_json(payload.max_ram),
                                                            bounds);
    }
    auto composed = compose_jvm_arguments(xmx, std::nullopt,
                                          collect_custom_arguments(payload.custom_args_text));
    auto jvm =
        MemoryPreferencesService::sanitize_jvm_arguments(composed, std::optional<int>{}, bounds);

    // Starts from a copy of the stored options, so keys the form does not know survive; options
    // that are not an object are replaced by an empty one.
    nlohmann::ordered_json options = version.options();
    if (!options.is_object()) options = nlohmann::ordered_json::object();
    // Nothing to store means the key is removed, not written as an empty list. The Java path and
    // the server are treated alike.
    if (jvm.arguments.empty())
        options.erase("jvmArguments");
    else
        options["jvmArguments"] = jvm.arguments;
    if (payload.java_path.empty())
        options.erase("executablePath");
    else
        options["executablePath"] = payload.java_path;
    options["gpuMode"] = payload.gpu_mode.empty() ? std::string("dgpu") : payload.gpu_mode;
    options.erase("graphicsPreset");
    if (server)
        options["server"] = *server;
    else
        options.erase("server");

    // The record changes from here on, after the checks that can refuse the form. An empty loader
    // id clears the loader, whereas an empty name leaves the old name.
    version.set_options(options);
    version.set_loader(payload.loader_id.empty() ? std::nullopt
                                                 : std::optional<std::string>(payload.loader_id));
    if (!payload.name.empty()) version.set_name(payload.name);
    if (image) version.set_image(std::move(image));
}

// Works on a copy and overwrites just these three keys, so the source's options stay untouched and
// the copy inherits its other settings.
nlohmann::ordered_json VersionOptionsService::mark_manual_copy_options(
    const nlohmann::ordered_json& options, const std::string& source_version_id) {
    nlohmann::ordered_json marked =
        options.is_object() ? options : nlohmann::ordered_json::object();
    marked["syncMode"] = COPY_SYNC_MODE;
    marked["managedByApi"] = false;
    marked["sourceVersionId"] = source_version_id;
    return marked;
}

// During a copy `destination` is the staging folder, so the answered path holds only until that
// folder takes its final name; the "path" in the summary of the copy comes from its record and
// already names the final one.
fs::path VersionOptionsService::write_copy_snapshot(
    const Version& source_version, const Version& copied_version, const fs::path& destination,
    std::optional<std::chrono::system_clock::time_point> copied_at) {
    nlohmann::json snapshot = {
        {"schema_version", 1},
        {"managed", false},
        {"sync_mode", COPY_SYNC_MODE},
        {"copied_at", utc_iso_text(copied_at.value_or(std::chrono::system_clock::now()))},
        {"source", copy_summary(source_version)},
        {"copy", copy_summary(copied_version)},
    };
    // An existing folder is no error here; a failed creation is raised with the folder's path
    // before the file is tried.
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) OsError::raise(ec, destination, "create the copy's folder");
    fs::path file = destination / COPY_SNAPSHOT_FILE;
    atomic_write_json(file, snapshot, json_formats::copy_snapshot);
    return file;
}

}  // namespace zv
