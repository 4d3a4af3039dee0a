// Installs that go through a loader's installer archive (Forge and NeoForge). The installer
// program itself never runs: its install profile is read and carried out here, and only the
// processors it names (small Java tools, verified like every other library) are started.
#include "gamelib/loader_installer.h"

#include <stdlib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "base/error.h"
#include "base/file_util.h"
#include "base/java_env.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/process.h"
#include "base/text.h"
#include "gamelib/errors.h"
#include "gamelib/install.h"
#include "gamelib/outside_json.h"
#include "gamelib/process_options.h"
#include "gamelib/safe_path.h"
#include "gamelib/session.h"
#include "gamelib/transfer.h"
#include "gamelib/version_file.h"
#include "gamelib/zip_archive.h"
#include "net/http_client.h"

namespace zv::gamelib {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Installers are a few megabytes; anything far larger is not one.
constexpr std::int64_t MAX_INSTALLER_SIZE = 512LL << 20;
// Processor output kept in an error message.
constexpr std::size_t MAX_OUTPUT_IN_MESSAGE = 4000;

// A temporary folder that lives as long as this object. It cannot be copied, because two owners
// would both remove the same folder.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp writes the chosen letters over the X's in this very string, so it must be a
        // modifiable copy, and it holds the real path only afterwards.
        std::string pattern = (fs::temp_directory_path() / "zv-installer-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) OsError::raise_errno(pattern, "mkdtemp");
        _path = pattern;
    }
    ~ScratchDir() {
        // An error here is dropped: a destructor may run while another exception is on its way,
        // and throwing then would end the program.
        std::error_code ec;
        fs::remove_all(_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return _path; }

private:
    fs::path _path;
};

// The SHA-1 a maven publishes beside `url`, or empty when it publishes none.
std::string published_sha1(const std::string& url, const GameSession& session) {
    net::Response reply = session.client->get(url + ".sha1");
    // These statuses mean there is no digest to be had and the library goes on without one. Other
    // error statuses are raised, so a failing server is not mistaken for a maven that publishes
    // none.
    if (reply.status == 403 || reply.status == 404 || reply.status == 410) return {};
    reply.raise_for_status();
    // Only the first word counts, since such files may name the archive after the digest.
    std::istringstream body(reply.body);
    std::string token;
    body >> token;
    token = ascii_lower(token);
    // A reply that is no digest, such as a web page sent with status 200, is treated as nothing
    // published.
    return is_hex_digest(token, DigestAlgorithm::sha1) ? token : std::string();
}

// Whether the address answers that nothing is there (HEAD: the archive is not fetched).
bool installer_missing(const std::string& url, const GameSession& session) {
    net::Response reply = session.client->send(net::make_request(url, "HEAD"));
    // Narrower than published_sha1, where 403 also counts. False means only "not known to be
    // missing", and the caller then keeps its original error.
    return reply.status == 404 || reply.status == 410;
}

// Libraries of a loader's version file that name no digest (legacy Forge) are checked against
// the ".sha1" their maven publishes, where it does. `own` is the loader's jar, which the
// installer archive carries rather than the maven.
void add_published_digests(json& version, const std::string& own, const GameSession& session) {
    // Digests are written into `version` itself, at the place where the entry's own form keeps
    // them, so they are in the version file that is later saved and installed from. A digest
    // already there is left as it is.
    auto libraries = version.find("libraries");
    if (libraries == version.end() || !libraries->is_array()) return;
    for (auto& library : *libraries) {
        if (!library.is_object()) continue;
        std::string name = member_or(library, "name", std::string(), "library");
        if (name.empty() || name == own) continue;
        // With "downloads" present, only its artifact is looked at; an entry without one is left
        // alone, not treated like the older form.
        if (auto downloads = library.find("downloads"); downloads != library.end()) {
            if (!downloads->is_object()) continue;
            auto artifact = downloads->find("artifact");
            if (artifact == downloads->end() || !artifact->is_object()) continue;
            std::string url = member_or(*artifact, "url", std::string(), "library " + name);
            if (url.empty() || !member_or(*artifact, "sha1", std::string(), name).empty()) continue;
            if (std::string sha1 = published_sha1(url, session); !sha1.empty())
                (*artifact)["sha1"] = sha1;
        } else if (member_or(library, "sha1", std::string(), "library " + name).empty()) {
            // The older form names a repository instead of a file, so the address is built from
            // the coordinate, with the session's library address when the entry names none.
            std::string base =
                member_or(library, "url", session.endpoints.libraries, "library " + name);
            std::string url = join_url(base, maven_path(name));
            if (url.empty()) continue;
            if (std::string sha1 = published_sha1(url, session); !sha1.empty())
                library["sha1"] = sha1;
        }
    }
}

// A processor output named by the profile must land inside the game directory.
fs::path confined_output(const std::string& text, const ProcessorContext& context,
                         const std::string& label) {
    // The text comes from the profile and may hold links or "..", so both sides are resolved
    // before comparing. The path is returned as it was written, not resolved.
    const fs::path path(text);
    const fs::path real = safe_resolve(path);
    const fs::path root = safe_resolve(context.dir);
    // The last condition refuses the game directory itself: two folders that each lie within the
    // other are the same. A relative path is refused because it would depend on the working
    // folder.
    if (!path.is_absolute() || !is_within_lexically(real, root) || is_within_lexically(root, real))
        throw UnsafePathError(label + " would write outside the game directory: " + text);
    return path;
}

// Both messages name the member and the archive it came from, so a broken installer can be told
// from a broken version file on disk.
json read_json_member(const ZipArchive& archive, const std::string& name, const std::string& what) {
    auto text = archive.read(name);
    if (!text) throw FormatError(what + " has no " + name);
    return parse_version_file(*text, name + " in " + what);
}

// The version file of the build names the game version it builds on; it must be the one the
// install was asked for.
void link_to_game_version(json& version, const InstallerRun& run, const std::string& what) {
    // A file that names no parent is accepted and gets one below; only a different or non-text
    // parent is refused.
    if (auto parent = version.find("inheritsFrom"); parent != version.end()) {
        if (!parent->is_string() || *parent != run.game_version)
            throw FormatError(what + " does not build on " + run.game_version);
    }
    // The id is replaced by the one asked for, because the file is saved and then installed under
    // run.version_id.
    version["inheritsFrom"] = run.game_version;
    version["id"] = run.version_id;
}

// Lenient on purpose of its callers, which pass null for a missing entry: only a text that is not
// empty and differs is refused.
void check_profile_game_version(const json& value, const InstallerRun& run,
                                const std::string& what) {
    if (value.is_string() && !value.get<std::string>().empty() && value != run.game_version)
        throw FormatError(what + " is for game version " + value.get<std::string>() + ", not " +
                          run.game_version);
}

// Everything the modern form needs to turn processor arguments into texts.
class DataTable {
public:
    // Sets the built-in keys before `add` is called, so an entry of the same name in the profile
    // replaces them. The context is kept by reference and must outlive the table.
    DataTable(const ProcessorContext& context, std::string what)
        : _libraries(context.dir / "libraries"), _context(context), _what(std::move(what)) {
        _data["SIDE"] = "client";
        _data["MINECRAFT_JAR"] = version_jar_path(context.dir, context.game_version).string();
        _data["MINECRAFT_VERSION"] = context.game_version;
        _data["ROOT"] = context.dir.string();
        _data["INSTALLER"] = context.installer.string();
        _data["LIBRARY_DIR"] = _libraries.string();
    }

    // Keeps the client value of each entry and passes over entries that have none. Values are
    // worked out here once, which for "/member" entries means a file is extracted at this point,
    // before any processor is planned.
    void add(const json& data) {
        if (data.is_null()) return;
        if (!data.is_object()) throw FormatError(_what + " has \"data\" that is not an object");
        for (const auto& [key, sides] : data.items()) {
            if (!sides.is_object()) throw FormatError(_what + " data " + key + " is not an object");
            auto client = sides.find("client");
            if (client == sides.end()) continue;
            if (!client->is_string()) throw FormatError(_what + " data " + key + " is not a text");
            _data[key] = data_value(*client);
        }
    }

    // The coordinate is text from the archive, so it goes through safe_join instead of being
    // appended to the folder directly.
    fs::path library_path(const std::string& coordinate) const {
        return safe_join(_libraries, maven_path(coordinate));
    }

    // "[group:artifact:version]" is a library's path; "{KEY}" parts are data values.
    std::string argument(const std::string& text) const {
        // Brackets count only when they enclose the whole text; inside a longer argument they are
        // left as plain characters.
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
            return library_path(text.substr(1, text.size() - 2)).string();
        std::string result;
        std::size_t at = 0;
        while (at < text.size()) {
            // "{ROOT}/libs" takes the value of ROOT, moves past the brace and appends "/libs" at
            // the end. An opening brace without a closing one stays as plain text.
            std::size_t open = text.find('{', at);
            if (open == std::string::npos) break;
            std::size_t close = text.find('}', open);
            if (close == std::string::npos) break;
            result.append(text, at, open - at);
            std::string key = text.substr(open + 1, close - open - 1);
            auto value = _data.find(key);
            if (value == _data.end())
                throw FormatError(_what + " names unknown data {" + key + "}");
            // The inserted value is not scanned again, so braces inside a path are not taken for
            // keys.
            result += value->second;
            at = close + 1;
        }
        result.append(text, at, std::string::npos);
        return result;
    }

private:
    // A data entry: "[coordinate]" a library path, "'text'" a literal, "/member" a file the
    // archive carries (extracted for the processors), anything else as it stands.
    std::string data_value(const std::string& text) const {
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
            return library_path(text.substr(1, text.size() - 2)).string();
        // At least two characters are needed, so a lone quote is not taken as both the opening and
        // the closing one.
        if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
            return text.substr(1, text.size() - 2);
        if (!text.empty() && text.front() == '/') {
            std::string member = text.substr(1);
            // A context may carry no archive; every "/member" entry is then refused the same way
            // as one the archive lacks.
            const ZipArchive::Entry* entry =
                _context.archive ? _context.archive->find(member) : nullptr;
            if (!entry)
                throw FormatError(_what + " names " + member + ", which the installer lacks");
            // Kept in a folder of its own, so that no member can land on the installer.jar that
            // lies in the scratch folder. The returned path is good only as long as that folder
            // is.
            fs::path target = safe_join(_context.scratch / "files", member);
            _context.archive->extract(*entry, target);
            return target.string();
        }
        return text;
    }

    fs::path _libraries;
    const ProcessorContext& _context;
    std::string _what;
    std::map<std::string, std::string> _data;
};

// No "sides", or null, means the processor runs everywhere. An empty list names no side, so the
// processor is left out.
bool runs_on_client(const json& processor) {
    auto sides = processor.find("sides");
    if (sides == processor.end() || sides->is_null()) return true;
    if (!sides->is_array()) throw FormatError("Installer processor \"sides\" is not a list");
    for (const auto& side : *sides)
        if (side == "client") return true;
    return false;
}

// Missing and null both count as an empty list. The result is a reference, either to the static
// empty list or into `object`, so `object` must outlive the loop over it.
const json& list_member(const json& object, const char* key, const std::string& what) {
    static const json empty = json::array();
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return empty;
    if (!found->is_array()) throw FormatError(what + " has \"" + key + "\" that is no list");
    return *found;
}

std::string text_entry(const json& value, const std::string& what) {
    if (!value.is_string()) throw FormatError(what + " has an entry that is no text");
    return value.get<std::string>();
}

// Keeps the end, where a failing tool usually says why: of 10,000 bytes, the last 4,000 follow the
// dots.
std::string excerpt(const std::string& output) {
    if (output.size() <= MAX_OUTPUT_IN_MESSAGE) return output;
    return "..." + output.substr(output.size() - MAX_OUTPUT_IN_MESSAGE);
}

// Matches the choice of program in run_processors: without a given Java, plain "java" is started
// with the launcher's ordinary child environment.
Environment processor_env(const std::optional<fs::path>& java) {
    if (java) return java_subprocess_options(*java).env;
    return launcher_child_env();
}

// Used on both sides of a run: before it to see whether the work is already done, after it to see
// whether it was done right.
bool output_matches(const ProcessorStep::Output& output) {
    FileJob job;
    job.dest = output.path;
    job.sha1 = output.sha1;
    return file_matches(job);
}

// Runs the steps one after another in the profile's order, since a later one may read what an
// earlier one wrote. The first failure throws and the rest do not start. Outputs finished by then
// stay in place, so the next attempt can skip those steps.
void run_processors(const std::vector<ProcessorStep>& steps, const std::string& loader_name,
                    const fs::path& scratch, const std::optional<fs::path>& java,
                    const CallbackSet& callbacks) {
    const Environment env = processor_env(java);
    callbacks.max(static_cast<std::int64_t>(steps.size()));
    std::int64_t done = 0;
    for (const auto& step : steps) {
        std::string label = loader_name + " processor " + step.jar;
        // Looked at before Java starts, so a missing jar is named in the error instead of
        // surfacing as a class that Java cannot find. This applies even to a step that would be
        // skipped.
        for (const auto& path : step.classpath) {
            std::error_code ec;
            if (!fs::is_regular_file(path, ec))
                throw FormatError(label + " needs " + path.string() +
                                  ", which the profile did not install");
        }
        // A processor whose outputs are all in place already ran.
        if (!step.outputs.empty() &&
            std::all_of(step.outputs.begin(), step.outputs.end(), output_matches)) {
            // A skipped step still counts towards the total, otherwise the bar would not reach its
            // end. A step that lists no outputs cannot be recognised as done and runs each time.
            callbacks.progress(++done);
            continue;
        }

        std::string joined;
        for (const auto& path : step.classpath) {
            if (!joined.empty()) joined += ':';
            joined += path.string();
        }
        ProcessCommand command;
        // The main class is named explicitly because "java -jar" would ignore the class path given
        // with -cp. plan_processors puts the processor's own jar first, so front() exists and is
        // the jar whose manifest is read.
        command.argv = {java ? java->string() : "java", "-cp", joined,
                        jar_main_class(step.classpath.front())};
        command.argv.insert(command.argv.end(), step.args.begin(), step.args.end());
        command.env = env;
        // Relative files a tool writes land in the scratch folder and go away with it.
        command.cwd = scratch;
        command.output = OutputMode::capture;
        // In one stream, error lines stay among the output they belong to, and the excerpt can
        // show both.
        command.merge_stderr = true;
        hide_child_console(command);

        callbacks.status(processor_status(loader_name, step.jar));
        // Each processor's status starts a step; its bar shows the processors done so far.
        if (done > 0) callbacks.progress(done);
        ProcessResult result = run_process(command);
        // The output goes with the error once, beside its sentence, never inside it.
        if (result.exit_code != 0)
            throw ProcessorError(command.argv, result.exit_code, excerpt(result.output),
                                 loader_name, step.jar);
        // Exit code 0 is not taken as proof: every listed output is compared with its digest.
        for (const auto& output : step.outputs) {
            if (output_matches(output)) continue;
            // Goes into the error as the digest found; "none" tells that the tool wrote no such
            // file.
            std::string actual = "none";
            std::error_code ec;
            if (fs::is_regular_file(output.path, ec))
                actual = file_digest_hex(DigestAlgorithm::sha1, output.path);
            // A wrong output must not pass for a finished step at the next attempt.
            remove_quietly(output.path);
            // The exit code given is 0, since the program itself reported success and only its
            // result was wrong.
            throw ProcessorError(
                command.argv, 0, excerpt(result.output), loader_name, step.jar,
                ProcessorError::WrongOutput{output.path.string(), actual, output.sha1});
        }
        callbacks.progress(++done);
    }
}

// Files the archive carries for the libraries folder (the loader's own jars).
void extract_maven_folder(const ZipArchive& archive, const fs::path& libraries) {
    // Works out all targets before writing: a name that safe_join refuses stops the step with no
    // file extracted. "maven/a/b.jar" goes to "a/b.jar" in the libraries folder.
    const std::string prefix = "maven/";
    std::vector<std::pair<const ZipArchive::Entry*, fs::path>> wanted;
    for (const auto& entry : archive.entries()) {
        // The length test drops a bare "maven/" entry, whose remainder would be empty.
        if (entry.name.size() <= prefix.size() ||
            entry.name.compare(0, prefix.size(), prefix) != 0 || entry.is_directory())
            continue;
        wanted.emplace_back(&entry, safe_join(libraries, entry.name.substr(prefix.size())));
    }
    for (const auto& [entry, target] : wanted) archive.extract(*entry, target);
}

// Reads, checks and plans first, then fetches the game jar and libraries, then runs the
// processors, and writes the version file only after they succeed. That order matters: a failure
// on the way does not leave a newly written version file that promises files which were not made.
void install_modern(const InstallerRun& run, const json& profile, const ZipArchive& archive,
                    const fs::path& installer, const fs::path& scratch, const fs::path& dir,
                    const CallbackSet& callbacks, const std::optional<fs::path>& java,
                    const GameSession& session) {
    const std::string what = run.loader_name + " install profile";
    check_profile_game_version(profile.value("minecraft", json()), run, what);
    std::string member;
    if (auto named = profile.find("json"); named != profile.end() && named->is_string())
        member = *named;
    while (!member.empty() && member.front() == '/') member.erase(0, 1);
    if (member.empty()) member = "version.json";
    json version = read_json_member(archive, member, run.loader_name + " installer");
    link_to_game_version(version, run, run.loader_name + " version file");
    // The empty name exempts no library here; entries without a name are passed over anyway.
    add_published_digests(version, {}, session);

    ProcessorContext context{run.game_version, dir, installer, scratch, &archive};
    // Planned before the game jar and the libraries are fetched, so a malformed profile is refused
    // early. Data files the processors need are extracted to the scratch folder as part of this.
    std::vector<ProcessorStep> steps = plan_processors(profile, context, run.loader_name);

    // The processors work on the game's own jar; the rest of the game comes with the final
    // install of the loader's version, which inherits it.
    install_game_jar(run.game_version, dir, callbacks, session);
    // The processors' class paths point into the libraries folder, so the jars the archive carries
    // must be there before run_processors checks them.
    extract_maven_folder(archive, dir / "libraries");
    callbacks.status(installer_libraries_status(run.loader_name));
    install_libraries(run.version_id, profile.value("libraries", json::array()), dir, callbacks,
                      session);
    run_processors(steps, run.loader_name, scratch, java, callbacks);

    // The install that follows is given only the id, so the file must be in its place first.
    write_game_file(version_json_path(dir, run.version_id), version.dump(2));
    install_minecraft_version(run.version_id, dir, callbacks, session);
}

// The older form has no processors: the profile holds the complete version file in "versionInfo",
// and the archive carries one loader jar that only needs to be put in the libraries folder.
void install_legacy(const InstallerRun& run, const json& profile, const ZipArchive& archive,
                    const fs::path& dir, const CallbackSet& callbacks, const GameSession& session) {
    const std::string what = run.loader_name + " install profile";
    // A missing part becomes null and fails the object check below with a message that names the
    // profile.
    const json install = profile.value("install", json());
    json version = profile.value("versionInfo", json());
    if (!install.is_object() || !version.is_object())
        throw FormatError(what + " has \"install\" or \"versionInfo\" that is no object");
    check_profile_game_version(install.value("minecraft", json()), run, what);
    // "path" is the library coordinate the jar is stored under, "filePath" the name it has inside
    // the archive.
    std::string coordinate = text_member(install, "path", what + " install");
    std::string file = text_member(install, "filePath", what + " install");
    const ZipArchive::Entry* entry = archive.find(file);
    if (!entry) throw FormatError(run.loader_name + " installer has no " + file);
    link_to_game_version(version, run, run.loader_name + " version file");
    // The loader's own jar is left out, since it comes from the archive and not from a maven that
    // would publish a digest.
    add_published_digests(version, coordinate, session);

    // The jar is put in place before the version file that refers to it.
    archive.extract(*entry, safe_join(dir / "libraries", maven_path(coordinate)));
    write_game_file(version_json_path(dir, run.version_id), version.dump(2));
    install_minecraft_version(run.version_id, dir, callbacks, session);
}

}  // namespace

// Turns the profile into finished steps with full paths and texts, so that running them needs
// nothing more from the profile. No program is started here, but "/member" data is extracted to
// the scratch folder. The steps keep the profile's order.
std::vector<ProcessorStep> plan_processors(const json& profile, const ProcessorContext& context,
                                           const std::string& loader_name) {
    const std::string what = loader_name + " install profile";
    if (!profile.is_object()) throw FormatError(what + " is not an object");
    DataTable data(context, what);
    // Must come before the loop, as arguments, outputs and digests may all refer to these values.
    data.add(profile.value("data", json()));
    std::vector<ProcessorStep> steps;
    for (const auto& processor : list_member(profile, "processors", what)) {
        if (!processor.is_object()) throw FormatError(what + " has a processor that is no object");
        // Left out before its other fields are read, so a fault in a server-only processor does
        // not stop a client install.
        if (!runs_on_client(processor)) continue;
        ProcessorStep step;
        step.jar = text_member(processor, "jar", what + " processor");
        const std::string label = loader_name + " processor " + step.jar;
        // The processor's own jar goes first; run_processors relies on that to find the main
        // class.
        step.classpath.push_back(data.library_path(step.jar));
        for (const auto& entry : list_member(processor, "classpath", label))
            step.classpath.push_back(data.library_path(text_entry(entry, label + " classpath")));
        for (const auto& arg : list_member(processor, "args", label))
            step.args.push_back(data.argument(text_entry(arg, label + " arguments")));
        // Unlike the lists above, a null here is refused and not taken as empty.
        if (auto listed = processor.find("outputs"); listed != processor.end()) {
            if (!listed->is_object()) throw FormatError(label + " has outputs that are no object");
            for (const auto& [key, value] : listed->items()) {
                // The digest is often "{KEY}", whose data value lost its quotes in data_value
                // already. A digest written straight into the outputs still has them, and they are
                // cut off below.
                std::string sha1 =
                    ascii_lower(trim_blanks(data.argument(text_entry(value, label + " outputs"))));
                if (sha1.size() >= 2 && sha1.front() == '\'' && sha1.back() == '\'')
                    sha1 = sha1.substr(1, sha1.size() - 2);
                // A broken digest is refused now, because with it the output could not match
                // before or after the run.
                if (!is_hex_digest(sha1, DigestAlgorithm::sha1))
                    throw FormatError(label + " names an output hash that is no SHA-1: " + sha1);
                // The key of an output is a path in argument form, so it is expanded first and
                // confined afterwards, when the real target is known.
                step.outputs.push_back({confined_output(data.argument(key), context, label), sha1});
            }
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// Asks for the strongest digest first and returns the first usable one. The notes record why each
// was passed over: false for nothing there, true for a reply that was no digest of that kind.
PublishedDigest fetch_published_digest(const std::string& url, const GameSession& session) {
    if (!session.client) throw InvalidArgument("Game session has no HTTP client");
    std::vector<DigestNotPublished::Note> notes;
    for (DigestAlgorithm algorithm :
         {DigestAlgorithm::sha512, DigestAlgorithm::sha256, DigestAlgorithm::sha1}) {
        std::string name(digest_name(algorithm));
        std::string sidecar = url + "." + name;
        net::Response reply = session.client->get(sidecar);
        // Only a plain "not there" moves on to the next digest. Other error statuses are raised,
        // so a passing server error does not quietly lead to a weaker one.
        if (reply.status == 404 || reply.status == 410) {
            notes.push_back({name, false});
            continue;
        }
        reply.raise_for_status();
        std::istringstream body(reply.body);
        std::string token;
        body >> token;
        token = ascii_lower(token);
        // Checked against the algorithm, so a digest of another kind is not accepted under the
        // wrong name.
        if (is_hex_digest(token, algorithm)) return {algorithm, token};
        notes.push_back({name, true});
    }
    throw DigestNotPublished(url, std::move(notes));
}

// Joins the manifest's continued lines before searching, since a long class name may be split in
// the middle. Raises when there is no manifest or no main class with a value, so the caller can
// use the result as it is.
std::string jar_main_class(const fs::path& jar) {
    ZipArchive archive(jar, "jar");
    auto manifest = archive.read("META-INF/MANIFEST.MF", 1 << 20);
    if (!manifest) throw FormatError(jar.string() + " has no manifest");
    // Manifest lines are at most 72 bytes; longer values go on lines that start with a blank.
    std::vector<std::string> lines;
    std::istringstream in(*manifest);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The leading blank only marks a continuation and is dropped: "Main-Class: org.exam" and "
        // ple.Main" give "org.example.Main". A blank at the very first line has nothing to
        // continue.
        if (!line.empty() && line.front() == ' ' && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    for (const auto& line : lines)
        if (line.compare(0, 11, "Main-Class:") == 0) {
            // "Main-Class:" is 11 characters long; the rest, without blanks around it, is the
            // class.
            std::string value = trim_blanks(line.substr(11));
            if (!value.empty()) return value;
        }
    throw FormatError(jar.string() + " names no Main-Class");
}

// Gets the published digest, downloads the archive against it, reads the install profile and hands
// over to the older or the newer form. Exceptions pass through to the caller; `java` matters only
// to the newer form, which starts processors.
void install_with_installer(const InstallerRun& run, const fs::path& dir,
                            const CallbackSet& callbacks, const std::optional<fs::path>& java,
                            const GameSession& session) {
    if (!session.client) throw InvalidArgument("Game session has no HTTP client");
    // Declared before the archive, so it is destroyed after it: the installer is closed by the
    // time its folder is removed.
    ScratchDir scratch;
    const fs::path installer = scratch.path() / "installer.jar";
    const std::string what = run.loader_name + " installer";

    callbacks.status(installer_download_status(run.loader_name));
    PublishedDigest digest;
    try {
        // Asked for before the archive, because the download is checked against it and does not go
        // ahead without one.
        digest = fetch_published_digest(run.installer_url, session);
    } catch (const DigestNotPublished& error) {
        // No digest at all may mean no installer at all: the archive itself is asked.
        if (!error.none_published() || !installer_missing(run.installer_url, session)) throw;
        // Without a loader version the message names the version id instead, so it still says what
        // was asked for.
        throw InstallerNotFound(run.loader_name,
                                run.loader_version.empty() ? run.version_id : run.loader_version,
                                run.installer_url);
    }
    net::FileDownload file;
    file.url = run.installer_url;
    file.destination = installer;
    file.digest_algorithm = digest.algorithm;
    file.expected_digest = digest.hex;
    // Bounds what a wrong address can write into the temporary folder.
    file.max_size = MAX_INSTALLER_SIZE;
    session.client->download_file(file);
    // A matching digest shows only that the bytes are the published ones, not that they form an
    // archive.
    if (!is_zip_archive(installer)) throw FormatError(what + " is not a valid JAR file");

    ZipArchive archive(installer, what);
    json profile = read_json_member(archive, "install_profile.json", what);
    // Either key marks the older form; install_legacy then insists on both, so a profile with only
    // one is refused there and not read as the newer form.
    if (profile.contains("install") || profile.contains("versionInfo"))
        install_legacy(run, profile, archive, dir, callbacks, session);
    else
        install_modern(run, profile, archive, installer, scratch.path(), dir, callbacks, java,
                       session);
}

}  // namespace zv::gamelib
