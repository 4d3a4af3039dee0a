/*
 * Builds a record from JSON members, serves its fields under one lock and turns them back into
 * JSON. Reading is lenient: a member of the wrong type mostly counts as absent and takes its
 * default. Getters return copies, so no caller holds a reference into the locked fields. Saving,
 * installing, updating and starting are handed, with a shared pointer to the record, to a bound
 * save function or runtime. Those must be bound first, or the calls throw StateError.
 */
#include "launcher/domain/version.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/text.h"
#include "launcher/domain/version_runtime.h"
#include "launcher/platform/resource_service.h"

namespace zv {

namespace {

using Json = Version::Json;

// A member given as text (numbers as their text); anything else counts as absent.
std::optional<std::string> text_or_none(const Json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // The text comes from the parsed number, so an unquoted 1.20 in the file reads as "1.2".
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

// Truth of a stored value: false, null, 0 and empty texts, lists and maps are false.
bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return value.get<long long>() != 0;
    if (value.is_number_unsigned()) return value.get<unsigned long long>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    // Only emptiness counts for text: "false" and "0" are both true here.
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return !value.empty();
}

bool member_truthy(const Json& data, const char* key) {
    auto it = data.find(key);
    return it != data.end() && truthy(*it);
}

Json to_json(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json normalized_options(const Json& value) {
    Json options = value.is_object() ? value : Json::object();
    // Only a missing key gets the default; a stored null stays as it is.
    if (!options.contains(Version::GPU_MODE_KEY)) {
        options[std::string(Version::GPU_MODE_KEY)] = Version::DEFAULT_GPU_MODE;
    }
    return options;
}

// The path of the packaged default picture, looked up once it is found.
std::optional<std::string> default_image_path() {
    static std::mutex* mutex = new std::mutex;
    static std::optional<std::string>* cached = new std::optional<std::string>;
    std::lock_guard lock(*mutex);
    // Only a hit is remembered, so a picture that was missing at first is looked for again at the
    // next call.
    if (!*cached) {
        if (auto path = ResourceService::get_resource_path({"img", "grass_block.png"})) {
            *cached = path->string();
        }
    }
    return *cached;
}

}  // namespace

StateError unbound_store_error(const std::string& version_id) {
    return StateError(fmt::format("Version '{}' is not bound to a Versions store.", version_id));
}

Version::Version(std::string_view key) : Version(key, Json::object()) {}

Version::Version(std::string_view key, const Json& given) : _version_id(normalize_string(key)) {
    // The conditional makes a temporary, which this reference keeps alive to the end of the
    // constructor, so the iterators into it below stay valid.
    const Json& data = given.is_object() ? given : Json::object();
    auto id = text_or_none(data, "id");
    // An empty id is treated like a missing one, and the name below follows the same rule, so both
    // are at least version_id.
    _id = id && !id->empty() ? *id : _version_id;
    auto name = text_or_none(data, "name");
    _name = name && !name->empty() ? *name : _version_id;
    _version = text_or_none(data, "version");
    _loader = text_or_none(data, "loader");
    auto client = text_or_none(data, "client");
    // The fallback is applied only here. {"loader": "fabric"} gives the client "fabric", which
    // to_dict then writes out, but a later set_loader leaves the client alone.
    _client = client && !client->empty() ? client : _loader;
    _path = text_or_none(data, "path");
    _loader_version = text_or_none(data, "loader_version");
    _force_update = member_truthy(data, "force_update");
    auto options = data.find("options");
    _options =
        std::make_unique<Json>(normalized_options(options == data.end() ? Json() : *options));
    _image = text_or_none(data, "image");
    _is_remote = member_truthy(data, "is_remote");
    _remote_pack_id = text_or_none(data, "remote_pack_id");
    auto description = data.find("description");
    // Unlike the other texts, a description of another type is kept, as its JSON text.
    if (description != data.end() && !description->is_null()) {
        _description =
            description->is_string() ? description->get<std::string>() : description->dump();
    }
}

// Defined here because the header only forward-declares the JSON type, and destroying _options
// needs it complete.
Version::~Version() = default;

std::shared_ptr<Version> Version::create(std::string_view key) {
    return std::make_shared<Version>(key);
}

std::shared_ptr<Version> Version::create(std::string_view key, const Json& data) {
    return std::make_shared<Version>(key, data);
}

#define ZV_GETTER(type, name)         \
    type Version::name() const {      \
        std::lock_guard lock(_mutex); \
        return _##name;               \
    }
// Setters change memory only; nothing reaches the store until save(). Two setters in a row are two
// separate locks, so a reader may see the state between them.
#define ZV_SETTER(type, name)              \
    void Version::set_##name(type value) { \
        std::lock_guard lock(_mutex);      \
        _##name = std::move(value);        \
    }

ZV_GETTER(std::string, id)
ZV_GETTER(std::string, name)
ZV_GETTER(std::optional<std::string>, version)
ZV_GETTER(std::optional<std::string>, loader)
ZV_GETTER(std::optional<std::string>, client)
ZV_GETTER(std::optional<std::string>, path)
ZV_GETTER(std::optional<std::string>, loader_version)
ZV_GETTER(bool, force_update)
ZV_GETTER(std::optional<std::string>, image)
ZV_GETTER(bool, is_remote)
ZV_GETTER(std::optional<std::string>, remote_pack_id)
ZV_GETTER(std::string, description)

ZV_SETTER(std::string, id)
ZV_SETTER(std::string, name)
ZV_SETTER(std::optional<std::string>, version)
ZV_SETTER(std::optional<std::string>, loader)
ZV_SETTER(std::optional<std::string>, client)
ZV_SETTER(std::optional<std::string>, path)
ZV_SETTER(std::optional<std::string>, loader_version)
ZV_SETTER(bool, force_update)
ZV_SETTER(std::optional<std::string>, image)
ZV_SETTER(bool, is_remote)
ZV_SETTER(std::optional<std::string>, remote_pack_id)
ZV_SETTER(std::string, description)

#undef ZV_GETTER
#undef ZV_SETTER

Json Version::options() const {
    std::lock_guard lock(_mutex);
    return *_options;
}

Json Version::option(std::string_view key) const {
    std::lock_guard lock(_mutex);
    auto it = _options->find(key);
    // An absent option and one stored as null look the same to the caller.
    return it == _options->end() ? Json() : *it;
}

void Version::set_options(const Json& value) {
    // The copy is made before locking to keep the lock short. No default GPU mode is added here,
    // unlike in the constructor.
    Json copy = value.is_object() ? value : Json::object();
    std::lock_guard lock(_mutex);
    *_options = std::move(copy);
}

void Version::set_option(std::string_view key, const Json& value) {
    std::lock_guard lock(_mutex);
    (*_options)[std::string(key)] = value;
}

void Version::remove_option(std::string_view key) {
    std::lock_guard lock(_mutex);
    _options->erase(std::string(key));
}

std::vector<std::string> Version::jvm_args() const {
    Json value = option("jvmArguments");
    std::vector<std::string> args;
    if (!value.is_array()) return args;
    for (const auto& item : value) {
        // Entries that are not text are skipped: ["-Xmx4G", 5] gives just "-Xmx4G".
        if (item.is_string()) args.push_back(item.get<std::string>());
    }
    return args;
}

std::optional<std::string> Version::executable_path() const {
    Json value = option("executablePath");
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

bool Version::is_didezuvivo() const {
    auto value = client();
    if (!value) return false;
    // Matches anywhere in the client text and ignores ASCII case. For a record loaded without a
    // client this tests its loader.
    return ascii_lower(*value).find("didezuvivo") != std::string::npos;
}

bool Version::is_home_pinned() const { return truthy(option(HOME_PINNED_KEY)); }

void Version::mark_home_pinned() {
    // Checked before the change, so an unbound record is not left pinned in memory with no way to
    // save it. If save() itself throws, the option stays set.
    if (!has_persistence()) throw unbound_store_error(_version_id);
    set_option(HOME_PINNED_KEY, true);
    save();
}

std::optional<std::string> Version::get_image() const {
    auto own = image();
    if (own && !own->empty()) return own;
    return default_image_path();
}

Json Version::to_dict() const {
    // One lock covers the whole copy, so the members belong together. The fields are read directly
    // because the getters would lock the same non-recursive mutex again.
    std::lock_guard lock(_mutex);
    Json out = Json::object();
    // The JSON type keeps insertion order, so the order of these lines is the order in the file.
    // Absent texts are written as null, not left out.
    out["id"] = _id;
    out["name"] = _name;
    out["version"] = to_json(_version);
    out["loader"] = to_json(_loader);
    out["client"] = to_json(_client);
    out["path"] = to_json(_path);
    out["loader_version"] = to_json(_loader_version);
    out["force_update"] = _force_update;
    out["options"] = *_options;
    out["image"] = to_json(_image);
    out["is_remote"] = _is_remote;
    out["remote_pack_id"] = to_json(_remote_pack_id);
    out["description"] = _description;
    return out;
}

std::string Version::to_string() const {
    std::lock_guard lock(_mutex);
    // Gives "Demo (1.20.1)", or "Demo ()" when no game version is set.
    return fmt::format("{} ({})", _name.empty() ? _version_id : _name, _version.value_or(""));
}

void Version::bind_persistence(SaveLink save) {
    std::lock_guard lock(_mutex);
    _save = std::move(save);
}

void Version::bind_runtime(std::shared_ptr<VersionRuntime> runtime) {
    std::lock_guard lock(_mutex);
    _runtime = std::move(runtime);
}

bool Version::has_persistence() const {
    std::lock_guard lock(_mutex);
    return static_cast<bool>(_save);
}

std::shared_ptr<VersionRuntime> Version::runtime() const {
    std::lock_guard lock(_mutex);
    return _runtime;
}

std::shared_ptr<Version> Version::self_or_throw() const {
    // weak_from_this() is empty for a record not owned by a shared_ptr, and also while its
    // constructor runs. The const cast lets const methods hand the record on to code that changes
    // it.
    auto self = std::const_pointer_cast<Version>(weak_from_this().lock());
    if (!self) throw StateError(fmt::format("Version '{}' is not shared.", _version_id));
    return self;
}

std::shared_ptr<VersionRuntime> Version::runtime_or_throw() const {
    // The returned pointer keeps the runtime alive for the call, even if bind_runtime replaces it
    // meanwhile.
    auto bound = runtime();
    if (!bound) {
        throw StateError(
            fmt::format("Version '{}' is not bound to an application runtime.", _version_id));
    }
    return bound;
}

void Version::save() {
    SaveLink link;
    {
        std::lock_guard lock(_mutex);
        // The link is copied and called after unlocking: it receives this record, and reading a
        // field from it under the lock would deadlock.
        link = _save;
    }
    if (!link) throw unbound_store_error(_version_id);
    link(self_or_throw());
}

void Version::install() { runtime_or_throw()->install(self_or_throw()); }

void Version::sync_update(bool force, InstanceLease lease) {
    runtime_or_throw()->sync_update(self_or_throw(), force, std::move(lease));
}

ActionResult Version::start(bool allow_duplicate, const std::optional<std::string>& profile_key) {
    // An unbound record throws here and does not come back as a failed ActionResult.
    return runtime_or_throw()->start(self_or_throw(), allow_duplicate, profile_key);
}

}  // namespace zv
