/*
 * Turns the "client" object of a service answer into the settings of a `Version`, and tells
 * whether an installed build still has the loader that the answer asks for. `get_client_data`
 * takes that object out of the answer, and the other functions read from it. A first install goes
 * through `apply_install_payload`, which writes the identity of the build and then merges with the
 * pack's defaults. A merge without defaults leaves the player's settings alone, except for the
 * fields that the pack forces and an image that is not set yet. Both ways end in the same JVM
 * argument rule, and problems with required data are thrown as `DidezUvivoPayloadError`.
 */
#include "launcher/application/packs/didezuvivo_payload_service.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "launcher/domain/version.h"
#include "launcher/platform/logger.h"
#include "launcher/service_json.h"

namespace zv {

namespace {

using Json = DidezUvivoPayloadService::Json;
using service_json::as_text;
using service_json::member;

// The one key under which the arguments are stored, although the service may send them under
// either of two spellings.
constexpr std::string_view JVM_ARGUMENTS_OPTION = "jvmArguments";
constexpr std::string_view EXECUTABLE_PATH_OPTION = "executablePath";
constexpr std::string_view SERVER_OPTION = "server";

// Profile field names as the service writes them (normalised) and the field each forces.
constexpr std::pair<std::string_view, std::string_view> FORCED_FIELD_NAMES[] = {
    {"minecraft", "minecraft_version"},
    {"minecraftversion", "minecraft_version"},
    {"minecraft_version", "minecraft_version"},
    {"version", "minecraft_version"},
    {"loader", "loader_id"},
    {"loaderid", "loader_id"},
    {"loader_id", "loader_id"},
    {"loaderversion", "loader_version"},
    {"loader_version", "loader_version"},
    {"server", "server"},
    {"serverhost", "server_host"},
    {"server_host", "server_host"},
    {"serverport", "server_port"},
    {"server_port", "server_port"},
    {"gpu", "gpu_preference"},
    {"gpumode", "gpu_preference"},
    {"gpu_mode", "gpu_preference"},
    {"gpupreference", "gpu_preference"},
    {"gpu_preference", "gpu_preference"},
    {"image", "image"},
    {"icon", "image"},
    {"jvm", "jvm_arguments"},
    {"jvmarguments", "jvm_arguments"},
    {"jvm_arguments", "jvm_arguments"},
};

// JVM options that run a shell command of the pack's choosing when the game fails.
constexpr std::string_view REFUSED_JVM_OPTIONS[] = {"-XX:OnError", "-XX:OnOutOfMemoryError"};

// An explicit null counts as absent, so a stored null does not block a default.
bool has_value(const Json& map, std::string_view key) { return !member(map, key).is_null(); }

// The value trimmed, or nothing when blank.
std::optional<std::string> non_blank(const Json& value) {
    std::string text = trim_blanks(as_text(value));
    if (text.empty()) return std::nullopt;
    return text;
}

// The value as received (untrimmed), or nothing when blank.
std::optional<std::string> non_blank_raw(const Json& value) {
    if (!non_blank(value)) return std::nullopt;
    return as_text(value);
}

// The order of `keys` is the priority; a blank value under an earlier key does not hide a later
// one.
std::optional<std::string> first_non_blank(const Json& map,
                                           std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (auto text = non_blank(member(map, key))) return text;
    return std::nullopt;
}

// "loader_version" as received, in text form; absent or null: nothing.
std::optional<std::string> received_loader_version(const Json& client_data) {
    const Json& value = member(client_data, "loader_version");
    if (value.is_null()) return std::nullopt;
    return as_text(value);
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = trim_blanks(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// No received version agrees only with no stored one. Strings are compared untrimmed because the
// version is also stored as received; trimming one side would report a change on each check.
bool same_loader_version(const std::optional<std::string>& stored, const Json& received) {
    if (received.is_null()) return !stored;
    if (!stored) return false;
    if (received.is_string()) return *stored == received.get_ref<const std::string&>();
    // A number is the text it reads as: 47.2 is the "47.2" an install stored.
    if (received.is_number()) return trim_blanks(*stored) == trim_blanks(received.dump());
    return false;
}

bool refused_jvm_argument(const std::string& argument) {
    // The name ends at the first "=", so "-XX:OnError=cmd" is compared as "-XX:OnError". Without a
    // "=" the whole argument is the name.
    std::string_view name = std::string_view(argument).substr(0, argument.find('='));
    for (std::string_view refused : REFUSED_JVM_OPTIONS) {
        if (name == refused) {
            Logger::warning(fmt::format(
                "Ignored the JVM argument {} from DidezUvivo pack data: it runs a shell command",
                refused));
            return true;
        }
    }
    return false;
}

// Each item stays one argument even when it contains spaces; blank items are dropped.
std::vector<std::string> arguments_of_list(const Json& list) {
    std::vector<std::string> out;
    for (const Json& item : list) {
        std::string text = trim_blanks(as_text(item));
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

// One argument per line, with no splitting at spaces: "-Xmx4G\r\n\n-Da=b c" gives "-Xmx4G" and
// "-Da=b c". Carriage returns are left out, so both kinds of line ending read the same.
std::vector<std::string> arguments_of_text(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    auto flush = [&] {
        std::string trimmed = trim_blanks(line);
        if (!trimmed.empty()) out.push_back(std::move(trimmed));
        line.clear();
    };
    for (char ch : text) {
        if (ch == '\r') continue;
        if (ch == '\n') {
            flush();
        } else {
            line.push_back(ch);
        }
    }
    // The last line may lack its line break and would be lost without this call.
    flush();
    return out;
}

void apply_forced_server(Version& version, const Json& client_data,
                         const std::set<std::string>& fields) {
    // A local copy, since `old` and `port` refer into it and must stay valid until the new server
    // is built.
    Json options = version.options();
    const Json& old = member(options, SERVER_OPTION);
    const bool all = fields.count("server") != 0;
    // Host and port are chosen separately: the name "server" takes both from the service, while
    // "server_port" alone keeps the stored host and "server_host" alone keeps the stored port.
    std::string host = all || fields.count("server_host") != 0
                           ? as_text(member(client_data, "server_host"))
                           : as_text(member(old, "host"));
    const Json& port = all || fields.count("server_port") != 0 ? member(client_data, "server_port")
                                                               : member(old, "port");
    host = trim_blanks(host);
    // A server without a host is of no use, so a blank one removes the whole option, port
    // included.
    if (host.empty()) {
        version.remove_option(SERVER_OPTION);
        return;
    }
    // The fallback for an unusable received port: with 25570 stored and 70000 received, 25570
    // stays.
    const int old_port = DidezUvivoPayloadService::server_port(member(old, "port"));
    Json server = Json::object();
    server["host"] = host;
    server["port"] = DidezUvivoPayloadService::server_port(port, old_port);
    version.set_option(SERVER_OPTION, server);
}

// Overwrites what the player has set, but only for the names in `fields`. For most of them a
// missing or blank value from the service keeps the current setting; the image and the server host
// are the exceptions, where blank clears.
void apply_forced_fields(Version& version, const Json& client_data) {
    const std::set<std::string> fields = DidezUvivoPayloadService::forced_fields(client_data);
    auto forced = [&](const char* name) { return fields.count(name) != 0; };
    if (forced("minecraft_version")) {
        if (auto game = DidezUvivoPayloadService::game_version(client_data))
            version.set_version(*game);
    }
    if (forced("loader_version")) {
        auto loader_version = received_loader_version(client_data);
        // Trimming only decides whether there is a value; the text is stored as received, which is
        // the form `same_loader_version` compares.
        if (trimmed_or_none(loader_version)) version.set_loader_version(loader_version);
    }
    // Set without a check, so a forced image that is missing or blank removes the current one.
    if (forced("image")) version.set_image(non_blank_raw(member(client_data, "image")));
    if (forced("gpu_preference")) {
        if (auto mode = DidezUvivoPayloadService::gpu_mode(member(client_data, "gpu_preference")))
            version.set_option(Version::GPU_MODE_KEY, *mode);
    }
    if (forced("jvm_arguments"))
        DidezUvivoPayloadService::apply_jvm_arguments(version, client_data);
    // The three names share one call because host and port are stored together as one option.
    if (forced("server") || forced("server_host") || forced("server_port"))
        apply_forced_server(version, client_data, fields);
    // "loader_id" changes nothing here: the pack's loader is always kept in step on install.
}

// Collects the changes in a copy of the options and writes it back once. A server already stored
// is kept, while the GPU mode and the other options of the pack replace stored values.
void apply_defaults(Version& version, const Json& client_data) {
    Json options = version.options();
    const Json& host = member(client_data, "server_host");
    // This comes before the loop over the pack's options, so a top-level "server_host" has
    // priority over a "server" entry in there.
    if (non_blank(host) && !has_value(options, SERVER_OPTION)) {
        Json server = Json::object();
        server["host"] = host;
        server["port"] = DidezUvivoPayloadService::server_port(member(client_data, "server_port"));
        options[std::string(SERVER_OPTION)] = std::move(server);
    }
    // Entries copied in the loop below come later and win if they carry this same key.
    if (auto mode = DidezUvivoPayloadService::gpu_mode(member(client_data, "gpu_preference")))
        options[std::string(Version::GPU_MODE_KEY)] = *mode;
    const Json& given = member(client_data, "options");
    if (given.is_object()) {
        for (auto it = given.begin(); it != given.end(); ++it) {
            const std::string& key = it.key();
            if (key == SERVER_OPTION) {
                // Used only when neither the build nor "server_host" has supplied a server; a null
                // entry is ignored.
                if (!it->is_null() && !has_value(options, SERVER_OPTION)) options[key] = *it;
            } else if (key == EXECUTABLE_PATH_OPTION) {
                // The pack may not choose the program the launcher starts.
                Logger::warning(
                    "Ignored the option executablePath from DidezUvivo pack data: the launcher "
                    "chooses the Java program itself");
            } else if (key == "jvm_arguments" || key == JVM_ARGUMENTS_OPTION) {
                // Candidates of the JVM argument rule below, never copied unchecked.
            } else {
                options[key] = *it;
            }
        }
    }
    // This has to come before the JVM arguments: they are written straight to `version`, and
    // storing the copied options afterwards would put the old ones back.
    version.set_options(options);
    DidezUvivoPayloadService::apply_jvm_arguments(version, client_data);
}

}  // namespace

// For strings only the five listed words count as on, whatever their case or surrounding blanks,
// so "false", "0" and also "2" are off. Lists and objects are on when they have content.
bool DidezUvivoPayloadService::truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    if (value.is_string()) {
        const std::string text = ascii_lower(trim_blanks(value.get_ref<const std::string&>()));
        return text == "1" || text == "y" || text == "on" || text == "yes" || text == "true";
    }
    return !value.empty();
}

bool DidezUvivoPayloadService::sync_switch(const Json& client_data) {
    // An explicit switch decides alone, even when it is false or null and a manifest address is
    // present. `contains` must come first, because indexing a const object with a missing key is
    // not allowed.
    if (client_data.is_object() && client_data.contains("force_update"))
        return truthy(client_data["force_update"]);
    for (std::string_view key : MANIFEST_ADDRESS_KEYS)
        if (non_blank(member(client_data, key))) return true;
    return false;
}

// Brings the different spellings to one field name: "Loader-Version" becomes "loader_version", and
// "gpu" and "gpuMode" both end as "gpu_preference". Names outside the table are dropped, and
// anything but a list forces nothing.
std::set<std::string> DidezUvivoPayloadService::forced_fields(const Json& client_data) {
    std::set<std::string> fields;
    const Json& names = member(client_data, "force_update_profile_fields");
    if (!names.is_array()) return fields;
    for (const Json& item : names) {
        std::string name = ascii_lower(trim_blanks(as_text(item)));
        for (char& ch : name)
            if (ch == '-' || ch == '.') ch = '_';
        for (const auto& [written, field] : FORCED_FIELD_NAMES)
            if (name == written) fields.emplace(field);
    }
    return fields;
}

// Translates two words and passes others on in lower case without checking them. Blank gives
// nothing, which callers take as "leave the mode alone".
std::optional<std::string> DidezUvivoPayloadService::gpu_mode(const Json& value) {
    std::string mode = ascii_lower(trim_blanks(as_text(value)));
    if (mode.empty()) return std::nullopt;
    if (mode == "discrete") return "dgpu";
    if (mode == "integrated") return "igpu";
    return mode;
}

// Accepts numbers and numeric text from 1 to 65535 and answers `fallback` for the rest, so 0,
// "-1", "abc" and null all give the fallback.
int DidezUvivoPayloadService::server_port(const Json& value, int fallback) {
    std::optional<long long> number;
    if (value.is_number_integer()) {
        number = value.get<long long>();
    } else if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>() > 65535 ? 65536 : value.get<long long>();
    } else if (value.is_number_float()) {
        const double real = value.get<double>();
        // The bounds come before the cast, because converting a double that does not fit the
        // integer type is undefined. The fraction is cut off: 25565.9 gives 25565.
        if (std::isfinite(real) && std::fabs(real) < 1e9) number = static_cast<long long>(real);
    } else if (value.is_string()) {
        const std::string text = trim_blanks(value.get_ref<const std::string&>());
        std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
        // At most nine digits after an optional sign, so `std::stoll` can neither overflow nor
        // meet text it cannot read, and therefore does not throw here.
        if (start < text.size() && text.size() - start <= 9 &&
            text.find_first_not_of("0123456789", start) == std::string::npos) {
            number = std::stoll(text);
        }
    }
    if (number && *number >= 1 && *number <= 65535) return static_cast<int>(*number);
    return fallback;
}

// Reduces the stored loader name to the short form that the service uses:
// "fabric-loader-0.15.0-1.20.1" gives "fabric" and "1.20.1-forge-47.2.0" gives "forge". The loader
// name is tried before the client field. An unknown loader comes back in lower case, so it can
// still be compared.
std::optional<std::string> DidezUvivoPayloadService::loader_key(const Version& version) {
    const std::string loader = ascii_lower(version.loader().value_or(""));
    auto starts = [&](std::string_view prefix) { return loader.rfind(prefix, 0) == 0; };
    if (starts("fabric-loader-")) return "fabric";
    if (starts("quilt-loader-")) return "quilt";
    if (starts("neoforge-")) return "neoforge";
    if (loader.find("-forge-") != std::string::npos || starts("forge-")) return "forge";
    // A plain-game build starts the game version itself.
    const std::string game = ascii_lower(trim_blanks(version.version().value_or("")));
    if (!game.empty() && trim_blanks(loader) == game) return "minecraft";
    const std::string client = ascii_lower(version.client().value_or(""));
    if (client == "forge" || client == "quilt" || client == "fabric" || client == "neoforge" ||
        client == "minecraft")
        return client;
    if (loader.empty()) return std::nullopt;
    return loader;
}

// Nothing and an empty list mean different things to `apply_jvm_arguments`: nothing keeps the
// stored arguments, an empty list removes them.
std::optional<std::vector<std::string>> DidezUvivoPayloadService::jvm_arguments(
    const Json& client_data) {
    // In order of priority: the top-level field, then the two spellings inside "options". The
    // pointers refer into `client_data`, so nothing is copied before a candidate is chosen.
    std::vector<const Json*> candidates;
    if (const Json& top = member(client_data, "jvm_arguments"); !top.is_null())
        candidates.push_back(&top);
    const Json& options = member(client_data, "options");
    for (const char* key : {"jvm_arguments", "jvmArguments"})
        if (options.is_object() && options.contains(key)) candidates.push_back(&options[key]);
    for (const Json* candidate : candidates) {
        std::vector<std::string> arguments;
        if (candidate->is_array()) {
            arguments = arguments_of_list(*candidate);
        } else if (candidate->is_string()) {
            arguments = arguments_of_text(candidate->get_ref<const std::string&>());
        } else {
            continue;
        }
        std::erase_if(arguments, refused_jvm_argument);
        // The first list or text wins even if it is empty or the filter has emptied it; later
        // candidates are then not looked at. Only a value of another type, such as null or a
        // number, passes the turn on.
        return arguments;
    }
    return std::nullopt;
}

std::optional<std::string> DidezUvivoPayloadService::game_version(const Json& client_data) {
    return first_non_blank(client_data, {"minecraft_version", "version"});
}

std::optional<std::string> DidezUvivoPayloadService::loader_id(const Json& client_data) {
    auto id = first_non_blank(client_data, {"loader_id", "loader"});
    // Lower case, to be comparable with the result of `loader_key`.
    if (id) *id = ascii_lower(*id);
    return id;
}

Json DidezUvivoPayloadService::get_client_data(const Json& payload, std::string_view version_key) {
    if (payload.is_null() || payload.empty())
        throw DidezUvivoPayloadError(
            fmt::format("No version data found for the specified version: {}", version_key));
    const Json& client = member(payload, "client");
    // An empty object is refused like a missing one, so callers get an object with at least one
    // field, though not necessarily the fields they need.
    if (!client.is_object() || client.empty())
        throw DidezUvivoPayloadError(
            fmt::format("'client' field missing in API response for version {}", version_key));
    return client;
}

std::string DidezUvivoPayloadService::apply_install_payload(Version& version,
                                                            std::string_view version_key,
                                                            const Json& client_data) const {
    // Both required fields are checked before the first setter runs, so a throw leaves `version`
    // as it was.
    auto loader = loader_id(client_data);
    auto game = game_version(client_data);
    if (!game)
        throw DidezUvivoPayloadError(
            fmt::format("'minecraft_version' field missing in client data for {}", version_key));
    if (!loader)
        throw DidezUvivoPayloadError(
            fmt::format("'loader_id' field missing in client data for {}", version_key));
    version.set_id(std::string(version_key));
    version.set_version(*game);
    version.set_loader_version(received_loader_version(client_data));
    version.set_force_update(sync_switch(client_data));
    // Clears the image when the service sends none; the merge below only ever sets one.
    version.set_image(non_blank_raw(member(client_data, "image")));
    merge_sync_payload(version, client_data, true);
    // The loader is not written to `version` here; the caller gets its lower-case id and has to
    // act on it.
    return *loader;
}

// True as soon as the game version, the loader version or the kind of loader differs. A stored
// "1.20.1-forge-47.2.0" and a received "Forge" both reduce to "forge" and count as the same kind.
bool DidezUvivoPayloadService::loader_changed(const Version& version,
                                              const Json& client_data) const {
    if (trimmed_or_none(version.version()) != game_version(client_data)) return true;
    if (!same_loader_version(version.loader_version(), member(client_data, "loader_version")))
        return true;
    return loader_key(version) != loader_id(client_data);
}

void DidezUvivoPayloadService::merge_sync_payload(Version& version, const Json& client_data,
                                                  bool apply_api_defaults) const {
    auto image = non_blank_raw(member(client_data, "image"));
    const auto current = version.image();
    // Without defaults the pack's image only fills a gap; replacing an image that is already set
    // then takes a forced "image" field.
    if (image && (apply_api_defaults || !current || current->empty())) version.set_image(image);
    version.set_force_update(sync_switch(client_data));
    if (!apply_api_defaults) {
        // The forced fields run after the image rule above, so their result is the one that stays.
        apply_forced_fields(version, client_data);
        return;
    }
    apply_defaults(version, client_data);
}

// Replaces the stored list as a whole and does not add to it. A pack that sends only refused
// arguments ends with an empty list, and the option is removed.
void DidezUvivoPayloadService::apply_jvm_arguments(Version& version, const Json& client_data) {
    auto arguments = jvm_arguments(client_data);
    if (!arguments) return;
    if (arguments->empty()) {
        version.remove_option(JVM_ARGUMENTS_OPTION);
        return;
    }
    version.set_option(JVM_ARGUMENTS_OPTION, Json(*arguments));
}

}  // namespace zv
