/*
 * Overlays an Endpoints record with the members of a JSON file. The file is read whole and parsed,
 * then assign takes the members one at a time, looking each name up first in a table of plain text
 * fields and then in branches for the fields with another shape. All writes go to a copy, so a
 * throw halfway through leaves the caller's record untouched.
 */
#include "net/endpoints.h"

#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace zv::net {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using TextField = std::string Endpoints::*;

// Maps a JSON name to a pointer to member, so assign can write through endpoints.*member without a
// branch per field. "libraries" selects &Endpoints::libraries, for example. A new std::string
// field can be set from the file once it has a row here; a field of another type needs a branch in
// assign.
const std::pair<const char*, TextField> TEXT_FIELDS[] = {
    {"version_manifest", &Endpoints::version_manifest},
    {"resources", &Endpoints::resources},
    {"libraries", &Endpoints::libraries},
    {"java_runtime_index", &Endpoints::java_runtime_index},
    {"fabric_meta", &Endpoints::fabric_meta},
    {"fabric_maven", &Endpoints::fabric_maven},
    {"quilt_meta", &Endpoints::quilt_meta},
    {"quilt_maven", &Endpoints::quilt_maven},
    {"forge_files", &Endpoints::forge_files},
    {"forge_maven", &Endpoints::forge_maven},
    {"neoforge_maven", &Endpoints::neoforge_maven},
    {"modrinth_api", &Endpoints::modrinth_api},
    {"curseforge_api", &Endpoints::curseforge_api},
    {"curseforge_core_api", &Endpoints::curseforge_core_api},
    {"curseforge_api_key", &Endpoints::curseforge_api_key},
    {"microsoft_login", &Endpoints::microsoft_login},
    {"xbox_user_auth", &Endpoints::xbox_user_auth},
    {"xbox_xsts", &Endpoints::xbox_xsts},
    {"minecraft_services", &Endpoints::minecraft_services},
    {"microsoft_device_login", &Endpoints::microsoft_device_login},
    {"probe_host", &Endpoints::probe_host},
    {"didezuvivo_service", &Endpoints::didezuvivo_service},
    {"report_service", &Endpoints::report_service},
    {"support_chat_url", &Endpoints::support_chat_url},
    {"modrinth_site", &Endpoints::modrinth_site},
    {"release_api", &Endpoints::release_api},
    {"release_owner", &Endpoints::release_owner},
    {"release_repo", &Endpoints::release_repo},
};

// Does not return, and assign relies on that: the conversions after each check run only on a value
// of the right type.
[[noreturn]] void malformed(const fs::path& file, const std::string& name, const char* expected) {
    throw InvalidArgument(
        fmt::format("Endpoint '{}' in {} must be {}", name, file.string(), expected));
}

void assign(Endpoints& endpoints, const fs::path& file, const std::string& name,
            const json& value) {
    for (const auto& [field, member] : TEXT_FIELDS) {
        if (name != field) continue;
        // An empty text is accepted for these fields, unlike for ca_file and the host names below.
        if (!value.is_string()) malformed(file, name, "a text");
        endpoints.*member = value.get<std::string>();
        return;
    }
    if (name == "probe_port") {
        // The type is tested first, so "80" and 80.0 are both refused. The range is checked on a
        // long long before narrowing to int: 4294967376 is refused rather than cut down to 80.
        if (!value.is_number_integer() || value.get<long long>() < 1 ||
            value.get<long long>() > 65535) {
            malformed(file, name, "a port number from 1 to 65535");
        }
        endpoints.probe_port = value.get<int>();
        return;
    }
    if (name == "ca_file") {
        // JSON null takes back a CA file set earlier, which an empty text cannot do because it is
        // refused.
        if (value.is_null()) {
            endpoints.ca_file.reset();
            return;
        }
        if (!value.is_string() || value.get<std::string>().empty())
            malformed(file, name, "a file path");
        endpoints.ca_file = fs::path(value.get<std::string>());
        return;
    }
    if (name == "avatar_bases" || name == "avatar_paths") {
        auto& slots = name == "avatar_bases" ? endpoints.avatar_bases : endpoints.avatar_paths;
        // The slots are fixed arrays, so the list must fill them exactly: for three slots, a list
        // of two or four is refused.
        if (!value.is_array() || value.size() != slots.size()) {
            malformed(file, name, fmt::format("a list of {} texts", slots.size()).c_str());
        }
        for (const auto& item : value) {
            if (!item.is_string()) malformed(file, name, "a list of texts");
        }
        for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = value[i].get<std::string>();
        return;
    }
    if (name == "curseforge_file_hosts") {
        if (!value.is_array()) malformed(file, name, "a list of host names");
        // The list replaces the former hosts instead of adding to them, and an empty list leaves
        // none.
        std::vector<std::string> hosts;
        for (const auto& item : value) {
            if (!item.is_string() || item.get<std::string>().empty())
                malformed(file, name, "a list of host names");
            hosts.push_back(item.get<std::string>());
        }
        endpoints.curseforge_file_hosts = std::move(hosts);
        return;
    }
    // Reached when no name matched, so a misspelt member stops the load instead of being ignored.
    throw InvalidArgument(fmt::format("Unknown endpoint '{}' in {}", name, file.string()));
}

}  // namespace

void apply_endpoints_file(Endpoints& endpoints, const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InvalidArgument(fmt::format("Cannot read the endpoints file {}", file.string()));
    std::ostringstream text;
    text << in.rdbuf();
    // The false turns parse exceptions off; bad syntax comes back as a discarded value and gets
    // the same error as a document that is not an object.
    json document = json::parse(text.str(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        throw InvalidArgument(
            fmt::format("The endpoints file {} must hold one JSON object", file.string()));
    }
    // All or nothing: a bad member leaves the record as it was.
    Endpoints updated = endpoints;
    for (const auto& item : document.items()) assign(updated, file, item.key(), item.value());
    endpoints = std::move(updated);
}

}  // namespace zv::net
