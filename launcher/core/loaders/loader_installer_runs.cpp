// The installer runs of NeoForge, Fabric and Quilt: each downloads the loader's installer,
// checks it before it runs, and runs it with its output captured so a failure carries the
// installer's own words.
#include <cctype>
#include <cstdlib>
#include <exception>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/java_env.h"
#include "base/json_text.h"
#include "base/path_util.h"
#include "base/process.h"
#include "base/text.h"
#include "gamelib/install.h"
#include "gamelib/mod_loader.h"
#include "gamelib/process_options.h"
#include "gamelib/zip_archive.h"
#include "launcher/core/install/minecraft_install.h"
#include "launcher/core/loaders/base_loader.h"
#include "launcher/core/loaders/installer_artifact.h"
#include "launcher/core/loaders/loader_install_errors.h"
#include "launcher/json_format.h"
#include "launcher/platform/logger.h"
#include "net/http_client.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr const char* USER_AGENT = "ZaruvAvivediz";
// What an installer's Java prints when it cannot validate HTTPS certificates.
constexpr const char* CERTIFICATE_PHRASES[] = {
    "certificate_unknown", "pkix path building failed",
    "sun.security.provider.certpath.suncertpathbuilderexception",
    "unable to find valid certification path"};

// A fresh folder that is removed with everything in it when the run ends, however it ends.
class InstallerTempDir {
public:
    // mkdtemp replaces the six X characters inside `pattern` itself, so the string holds the real
    // folder name afterwards. If it fails, the constructor throws and the destructor does not run,
    // so there is nothing to remove.
    InstallerTempDir() {
        std::string pattern = (fs::temp_directory_path() / "zaruvavivediz-installer-XXXXXX");
        if (!::mkdtemp(pattern.data())) OsError::raise_errno(pattern, "mkdtemp");
        _path = pattern;
    }
    // Uses the error_code form because this can run while an installer failure is unwinding the
    // stack, where a second exception would end the program.
    ~InstallerTempDir() {
        std::error_code ec;
        fs::remove_all(_path, ec);
        if (ec)
            Logger::warning(fmt::format("Unable to remove installer folder {}: {}", _path.string(),
                                        ec.message()));
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // uses it.
    InstallerTempDir(const InstallerTempDir&) = delete;
    InstallerTempDir& operator=(const InstallerTempDir&) = delete;
    const fs::path& path() const { return _path; }

private:
    fs::path _path;
};

// Lower-cases the whole label before raising its first letter, so "NeoForge profile id" becomes
// "Neoforge profile id" in the message.
std::string capitalised(const std::string& label) {
    std::string text = ascii_lower(label);
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// A missing, null or empty id falls back to `expected`. An id of another JSON type is taken as its
// JSON text, so the number 12 gives "12" and is then judged by _validated_profile_id like any
// other.
std::string profile_id_of(const ordered_json& profile, const std::string& expected) {
    auto id = profile.find("id");
    if (id == profile.end() || id->is_null()) return expected;
    std::string text = id->is_string() ? id->get<std::string>() : id->dump();
    return text.empty() ? expected : text;
}

// Runs the command to its end with stderr merged into stdout, so the captured output holds both. A
// non-zero exit throws LoaderInstallerFailed with that output; the Fabric and Quilt install
// catches it through its base class to decide on the metadata fallback.
void run_installer(ProcessCommand command, const std::string& what) {
    command.output = OutputMode::capture;
    command.merge_stderr = true;
    gamelib::hide_child_console(command);
    ProcessResult result = run_process(command);
    if (result.exit_code != 0)
        throw LoaderInstallerFailed(command.argv, result.exit_code, result.output, what);
}

}  // namespace

InstallerArtifact BaseLoader::_installer_artifact(const gamelib::InstallerSource& source,
                                                  const std::string& mc_version,
                                                  const std::string& loader_version) const {
    // The library's sources publish an address only; the digest then comes from a sidecar.
    return parse_installer_artifact(source.get_installer_url(mc_version, loader_version, _session));
}

void BaseLoader::_verify_installer_artifact(const fs::path& path,
                                            const InstallerArtifact& artifact) const {
    verify_installer_artifact(path, artifact, _session);
}

std::pair<std::string, std::string> BaseLoader::_download_installer_checksum(
    const std::string& url) const {
    return download_installer_checksum(url, _session);
}

// Both ids are validated before they are compared, and the comparison is between path identities,
// not the texts, since an id becomes a folder and file name. The result is the profile's own id,
// not `expected`, and callers use it for the version folder from then on.
std::string BaseLoader::_validated_profile_id(const std::string& value, const std::string& expected,
                                              const std::string& label) const {
    std::string id = _validated_version_id(value, label);
    std::string wanted = _validated_version_id(expected, "expected " + label);
    if (resolved_path_identity(fs::path(id)) != resolved_path_identity(fs::path(wanted)))
        throw Error(fmt::format("{} does not match requested loader version: '{}' != '{}'",
                                capitalised(label), id, wanted));
    return id;
}

// `id` is written into the profile so that the JSON agrees with its folder and file name even when
// the profile came without an id. The profile is taken by value, so this change does not reach the
// caller's copy.
void BaseLoader::write_version_profile(const std::string& id, const std::string& label,
                                       ordered_json profile) const {
    fs::path dir = _version_dir(id, label);
    ensure_directory(dir);
    profile["id"] = id;
    atomic_write_json(dir / (id + ".json"), profile, json_formats::loader_profile);
}

// Installs the version by its id alone, so its profile must already be in the game folder. The
// application's services may supply the installer and the wait between attempts; without services,
// the library's installer and a real sleep are used.
void BaseLoader::complete_version(const std::string& version_id, const InstallOperation& op) {
    VersionInstaller installer = _app && _app->version_installer
                                     ? _app->version_installer
                                     : library_version_installer(_session);
    RetrySleep sleep = _app ? _app->retry_sleep : RetrySleep(sleep_seconds);
    install_minecraft_version_with_retries(version_id, _minecraft_dir.path(), op.callbacks,
                                           installer, MINECRAFT_INSTALL_ATTEMPTS,
                                           DEFAULT_MINECRAFT_INSTALL_RETRY_DELAY, sleep);
}

// Reads the version profile out of the checked installer and writes it first, then fetches the
// libraries, completes the version and lets the installer finish the work. The version is marked
// incomplete as soon as its id is known and successful at the very end, so a failure in between
// leaves the marker incomplete.
void BaseLoader::_install_neoforge_loader_with_capture(const gamelib::ModLoader& mod_loader,
                                                       const std::string& mc_version,
                                                       const std::string& loader_version,
                                                       const fs::path& java_path,
                                                       const InstallOperation& op) {
    const std::string label = "NeoForge installed version id";
    const gamelib::InstallerSource* source = mod_loader.installer_source();
    if (!source) throw Error("NeoForge has no installer source");
    InstallerArtifact artifact = _installer_artifact(*source, mc_version, loader_version);
    std::string expected =
        _validated_version_id(mod_loader.get_installed_version(mc_version, loader_version), label);

    std::string profile_id;
    {
        // The installer jar and the process's working folder both live in here, so everything up
        // to the installer's exit has to stay inside this block.
        InstallerTempDir temp;
        fs::path installer = temp.path() / "neoforge-installer.jar";
        gamelib::download_file(artifact.url, installer, op.callbacks, _session);
        // Must come before the archive is opened and before Java runs the jar.
        _verify_installer_artifact(installer, artifact);

        ordered_json install_profile;
        ordered_json version_json;
        {
            gamelib::ZipArchive archive(installer, "NeoForge installer");
            auto profile_text = archive.read("install_profile.json");
            if (!profile_text) throw Error("NeoForge installer has no install_profile.json");
            install_profile = parse_ordered_json_text(*profile_text);
            // The install profile may name the version file with a leading slash, while the
            // archive is asked for a name without one: "/version.json" is read as "version.json".
            // A missing, non-text or slash-only value falls back to "version.json".
            std::string member;
            if (auto json = install_profile.find("json");
                json != install_profile.end() && json->is_string())
                member = json->get<std::string>();
            while (!member.empty() && member.front() == '/') member.erase(0, 1);
            if (member.empty()) member = "version.json";
            auto version_text = archive.read(member);
            if (!version_text) throw Error("NeoForge installer has no " + member);
            version_json = parse_ordered_json_text(*version_text);
        }
        // The lookup of "json" above is harmless on a non-object, as find then answers end(). The
        // code below writes into the profile by key, so both documents must be objects from here
        // on.
        if (!install_profile.is_object() || !version_json.is_object())
            throw Error("NeoForge installer profile is not an object");
        // profile_id_of has to read version_json before the next statement moves it away.
        profile_id = _validated_profile_id(profile_id_of(version_json, expected), expected,
                                           "NeoForge profile id");
        write_version_profile(profile_id, "NeoForge profile id", std::move(version_json));
        _mark_install_incomplete(profile_id);

        nlohmann::json libraries = nlohmann::json::array();
        // Entries are told apart by their trimmed name, and the first of a name wins. An entry
        // without a text name is keyed by its whole JSON text, so it is dropped just when an
        // identical one came before.
        std::set<std::string> seen;
        if (auto listed = install_profile.find("libraries");
            listed != install_profile.end() && listed->is_array()) {
            for (const auto& entry : *listed) {
                if (!entry.is_object()) continue;
                auto name = entry.find("name");
                std::string key = name != entry.end() && name->is_string()
                                      ? trim_blanks(name->get<std::string>())
                                      : entry.dump();
                // The profile is an ordered_json and the library list a plain json, two different
                // types, so each entry is carried over as text and parsed again.
                if (seen.insert(key).second)
                    libraries.push_back(nlohmann::json::parse(entry.dump()));
            }
        }
        // With no usable entry the step is skipped together with its status message.
        if (!libraries.empty()) {
            const std::string downloading =
                text("downloading_loader_libraries", {{"loader", "NeoForge"}},
                     fmt::format("Downloading {} libraries", "NeoForge"));
            _update_feedback_operation(downloading, 0, 100, op.feedback);
            op.callbacks.status(downloading);
            gamelib::install_libraries(profile_id, libraries, _minecraft_dir.path(), op.callbacks,
                                       _session);
        }
        // Relies on the profile written above, because only the id is passed on.
        complete_version(profile_id, op);

        const std::string running = text("running_installer", {}, "Running installer");
        _update_feedback_operation(running, 0, 100, op.feedback);
        op.callbacks.status(running);
        ProcessCommand command;
        // An empty java_path means the bare command "java" with the launcher's general child
        // environment; a given path is run with the environment made for that Java.
        command.argv = {java_path.empty() ? "java" : java_path.string(), "-jar", installer.string(),
                        "--install-client", _minecraft_dir.path().string()};
        // Whatever the installer writes relative to its working folder is removed along with the
        // temporary folder.
        command.cwd = temp.path();
        command.env =
            java_path.empty() ? launcher_child_env() : java_subprocess_options(java_path).env;
        run_installer(std::move(command), "NeoForge");
    }
    // A folder that could not be removed is only logged: the loader itself is in place, and
    // leaving the marker unfinished would repair it before every launch.
    _mark_install_successful(profile_id);
}

// Here the installer itself makes the version profile, and the launcher completes the version
// afterwards. When the installer fails because its Java cannot validate certificates, the profile
// is fetched through the launcher's own HTTP client instead.
void BaseLoader::_install_fabric_quilt_loader_with_capture(const gamelib::ModLoader& mod_loader,
                                                           const std::string& mc_version,
                                                           const std::string& loader_name,
                                                           const std::string& loader_version,
                                                           const fs::path& java_path,
                                                           const InstallOperation& op) {
    const gamelib::InstallerSource* source = mod_loader.installer_source();
    if (!source) throw Error(loader_name + " has no installer source");
    InstallerArtifact artifact = _installer_artifact(*source, mc_version, loader_version);
    try {
        InstallerTempDir temp;
        // The name is compared exactly, here and below: "quilt" in lower case selects Quilt, and
        // every other name takes the Fabric form.
        fs::path installer =
            temp.path() / (loader_name == "quilt" ? "quilt-installer.jar" : "fabric-installer.jar");
        gamelib::download_file(artifact.url, installer, op.callbacks, _session);
        _verify_installer_artifact(installer, artifact);
        const std::string running = text("running_installer", {}, "Running installer");
        _update_feedback_operation(running, 0, 100, op.feedback);
        op.callbacks.status(running);

        std::string java = java_path.empty() ? "java" : java_path.string();
        std::string dir = _minecraft_dir.path().string();
        ProcessCommand command;
        // Quilt's installer takes the game and loader versions by position, Fabric's takes them as
        // named options. Both are told not to create a launcher profile.
        if (loader_name == "quilt") {
            command.argv = {java,          "-jar",     installer.string(), "install",
                            "client",      mc_version, loader_version,     "--install-dir=" + dir,
                            "--no-profile"};
        } else {
            command.argv = {java,           "-jar",       installer.string(),
                            "client",       "-dir",       dir,
                            "-mcversion",   mc_version,   "-loader",
                            loader_version, "-noprofile", "-snapshot"};
        }
        command.cwd = temp.path();
        command.env = launcher_child_env();
        run_installer(std::move(command), loader_name);
    } catch (const ExternalProgramError& e) {
        // The phrases are stored in lower case, so the description is lowered as well: "PKIX path
        // building failed" then matches. By now the temporary folder is already gone, as leaving
        // the try block destroyed it.
        std::string described = ascii_lower(format_install_error(std::current_exception()));
        bool certificates = false;
        for (const char* phrase : CERTIFICATE_PHRASES)
            certificates = certificates || described.find(phrase) != std::string::npos;
        // The bare throw passes on the original exception with its type and captured output, which
        // loader_install_error_sentence needs to recognise it.
        if (e.exit_status() == 0 || !certificates) throw;
        Logger::warning(fmt::format(
            "{} installer could not validate HTTPS certificates; installing the loader profile "
            "through the launcher's metadata client instead",
            loader_name));
        _install_fabric_quilt_profile_from_metadata(mod_loader, mc_version, loader_name,
                                                    loader_version, op);
        // The metadata path has completed the version itself; going on would do it a second time.
        return;
    }
    // The installer's run does not report which id it wrote, so the library's answer for these two
    // versions names the version to complete.
    const std::string label = loader_name + " installed version id";
    std::string id =
        _validated_version_id(mod_loader.get_installed_version(mc_version, loader_version), label);
    complete_version(id, op);
}

// Does the installer's work without Java: asks the metadata service for the finished profile,
// checks its id, writes it and completes the version.
void BaseLoader::_install_fabric_quilt_profile_from_metadata(const gamelib::ModLoader& mod_loader,
                                                             const std::string& mc_version,
                                                             const std::string& loader_name,
                                                             const std::string& loader_version,
                                                             const InstallOperation& op) {
    std::string status = text("installing_loader_profile", {{"loader", loader_name}},
                              fmt::format("Installing {} profile", loader_name));
    _update_feedback_operation(status, 0, 100, op.feedback);
    op.callbacks.status(status);
    // The results are dropped because the calls serve as checks, made before the values go into an
    // address.
    _validated_version_id(mc_version, "Minecraft version id");
    _validated_version_id(loader_version, loader_name + " loader version");
    bool quilt = loader_name == "quilt";
    std::string base = quilt ? _session.endpoints.quilt_meta : _session.endpoints.fabric_meta;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // With trailing slashes trimmed from the base, Fabric loader 0.15.0 on 1.20.1 gives the path
    // /v2/versions/loader/1.20.1/0.15.0/profile/json. Escaping keeps a version with a space or
    // slash within its own path segment.
    std::string url =
        fmt::format("{}{}/versions/loader/{}/{}/profile/json", base, quilt ? "/v3" : "/v2",
                    net::url_escape(mc_version), net::url_escape(loader_version));
    net::Request request = net::make_request(url);
    request.headers.push_back({"User-Agent", USER_AGENT});
    net::Timeouts timeouts;
    // The total limit equals the other two, so connecting and reading together get 30 seconds, not
    // 30 each.
    timeouts.connect = timeouts.read = timeouts.total = std::chrono::seconds(30);
    request.timeouts = timeouts;
    net::Response reply = _session.client->send(request);
    // Comes before parsing so that an HTTP error is reported as such and not as an invalid
    // payload.
    reply.raise_for_status();
    ordered_json profile;
    try {
        profile = parse_ordered_json_text(reply.body);
    } catch (const std::exception&) {
        // Turns unreadable JSON into null, so it ends in the same error as valid JSON of the wrong
        // kind, such as an array.
        profile = nullptr;
    }
    if (!profile.is_object())
        throw Error(fmt::format("{} profile endpoint returned an invalid payload", loader_name));

    const std::string label = loader_name + " installed version id";
    std::string expected =
        _validated_version_id(mod_loader.get_installed_version(mc_version, loader_version), label);
    // A profile for another version is refused here, before anything is written to the game
    // folder.
    std::string id = _validated_profile_id(profile_id_of(profile, expected), expected,
                                           loader_name + " profile id");
    write_version_profile(id, loader_name + " profile id", std::move(profile));
    complete_version(id, op);
}

}  // namespace zv
