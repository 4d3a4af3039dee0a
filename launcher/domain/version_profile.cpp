/*
 * Moves a build's profile fields between the record and an ordered JSON object, and checks whether
 * a recorded launch profile still holds. Capturing and the launch profile both start from the
 * record's to_dict(), so its keys are the names that restoring has to recognise. Restoring goes
 * the other way, handing each known key to its setter after checking the JSON type of texts and
 * flags.
 */
#include "launcher/domain/version_profile.h"

#include <optional>
#include <string>

#include "launcher/domain/version.h"

namespace zv {
namespace {

using Json = VersionProfileSnapshot;

// Null or any other non-string gives nullopt instead of a type error; an empty string stays a
// present value.
std::optional<std::string> optional_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return std::nullopt;
}

std::string text_or_empty(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

VersionProfileSnapshot capture_version_profile(const Version& version) { return version.to_dict(); }

VersionProfileSnapshot launch_profile(const Version& version) {
    const Json whole = version.to_dict();
    Json fields = Json::object();
    // A key that to_dict() lacks is stored as null, so the result has all five keys, in this
    // order.
    for (const char* key : {"path", "version", "loader", "loader_version", "client"}) {
        fields[key] = whole.value(key, Json());
    }
    return fields;
}

// An empty `expected` is refused, because the loop would otherwise accept it against any record.
// Extra fields in `actual` are ignored.
bool launch_profile_matches(const VersionProfileSnapshot& actual, const nlohmann::json& expected) {
    if (!actual.is_object() || !expected.is_object() || expected.empty()) return false;
    for (const auto& [key, value] : expected.items()) {
        auto found = actual.find(key);
        // A missing field does not count as null: expecting null still needs the key to be there.
        if (found == actual.end()) return false;
        // The fields are texts or null, whose compact forms compare across the two JSON kinds.
        if (found->dump() != value.dump()) return false;
    }
    return true;
}

void restore_version_profile(Version& version, const VersionProfileSnapshot& snapshot) {
    if (!snapshot.is_object()) {
        return;
    }
    // A key present with null clears an optional field, while an absent key leaves it alone.
    // Unknown keys are skipped.
    for (const auto& [key, value] : snapshot.items()) {
        if (key == "id") {
            version.set_id(text_or_empty(value));
        } else if (key == "name") {
            version.set_name(text_or_empty(value));
        } else if (key == "version") {
            version.set_version(optional_text(value));
        } else if (key == "loader") {
            version.set_loader(optional_text(value));
        } else if (key == "client") {
            version.set_client(optional_text(value));
        } else if (key == "path") {
            version.set_path(optional_text(value));
        } else if (key == "loader_version") {
            version.set_loader_version(optional_text(value));
        } else if (key == "force_update") {
            // Anything but a JSON true, null included, turns the flag off.
            version.set_force_update(value.is_boolean() && value.get<bool>());
        } else if (key == "options") {
            version.set_options(value);
        } else if (key == "image") {
            version.set_image(optional_text(value));
        } else if (key == "is_remote") {
            version.set_is_remote(value.is_boolean() && value.get<bool>());
        } else if (key == "remote_pack_id") {
            version.set_remote_pack_id(optional_text(value));
        } else if (key == "description") {
            version.set_description(text_or_empty(value));
        }
    }
}

}  // namespace zv
