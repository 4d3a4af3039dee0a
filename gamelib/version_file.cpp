/*
 * Reads version files, folds a chain of inheriting versions into one object, and works out from it
 * which library files the running system needs. load_version follows "inheritsFrom" from the asked
 * version up to the one without a parent, then merge_chain folds back down so that each child
 * overrides what it inherits. resolve_libraries is meant for the merged object: it drops entries
 * their rules refuse and derives up to two artifacts per library, a main one and a native one.
 * Their paths and addresses come from the download record where there is one, otherwise from the
 * maven name.
 */
#include "gamelib/version_file.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/file_util.h"
#include "base/text.h"
#include "gamelib/errors.h"
#include "gamelib/game_directory.h"
#include "gamelib/outside_json.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;

// Counts the asked version too: a chain of 16 files loads, and a seventeenth is refused before it
// is read.
constexpr std::size_t MAX_INHERITANCE_DEPTH = 16;

// Empty parts are kept, so "a::c" gives "a", "" and "c", and an empty text gives one empty part.
// Callers can rely on at least one part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        // For the last part `end` is npos, and substr cuts the oversized length down to the rest
        // of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// "group:artifact" plus the classifier: libraries that stand for the same file line.
std::string library_key(const json& library) {
    auto name = library.find("name");
    // Entries without a text name all share the empty key.
    if (name == library.end() || !name->is_string()) return {};
    auto parts = split(name->get<std::string>(), ':');
    if (parts.size() < 3) return name->get<std::string>();
    // The version, parts[2], is left out, so a child's library replaces another version of it in
    // the parent. "g:a:1.0:extra" and "g:a:2.0:extra" both give "g:a:extra", while "g:a:1.0" gives
    // "g:a" and stays apart from them.
    std::string key = parts[0] + ":" + parts[1];
    if (parts.size() > 3) key += ":" + parts[3];
    return key;
}

std::optional<Artifact> native_for(const json& library, const RuleContext& context,
                                   const std::string& libraries_url) {
    auto natives = library.find("natives");
    if (natives == library.end()) return std::nullopt;
    if (!natives->is_object()) throw FormatError("Library \"natives\" is not an object");
    // The "natives" object maps a system name to a classifier; a system it does not list has no
    // native file, which is no error.
    auto entry = natives->find(context.os_name);
    if (entry == natives->end()) return std::nullopt;
    if (!entry->is_string()) throw FormatError("Library native classifier is not a text");
    std::string classifier = entry->get<std::string>();
    // The 7 is the length of "${arch}", and just the first occurrence is replaced:
    // "natives-windows-${arch}" becomes "natives-windows-64" where arch_bits gives "64".
    if (auto at = classifier.find("${arch}"); at != std::string::npos)
        classifier.replace(at, 7, context.arch_bits());
    auto downloads = library.find("downloads");
    if (downloads != library.end() && downloads->is_object()) {
        auto classifiers = downloads->find("classifiers");
        if (classifiers != downloads->end() && classifiers->is_object()) {
            auto record = classifiers->find(classifier);
            if (record != classifiers->end())
                return artifact_from(
                    *record, record->is_object() && record->contains("path")
                                 ? std::string()
                                 : maven_path(text_member(library, "name", "library"), classifier));
        }
    }
    // No download record for this classifier: path and address follow from the name, and no digest
    // or size is filled in.
    std::string name = text_member(library, "name", "library");
    Artifact artifact;
    artifact.path = maven_path(name, classifier);
    std::string base = member_or(library, "url", libraries_url, "library " + name);
    artifact.url = join_url(base, artifact.path);
    return artifact;
}

std::optional<Artifact> main_artifact_for(const json& library, const std::string& libraries_url) {
    auto downloads = library.find("downloads");
    if (downloads != library.end()) {
        if (!downloads->is_object()) throw FormatError("Library \"downloads\" is not an object");
        auto artifact = downloads->find("artifact");
        // A "downloads" object has the last word: without an artifact in it the library has no
        // main file, and none is derived from the name.
        if (artifact == downloads->end() || artifact->is_null()) return std::nullopt;
        std::string fallback;
        // contains() is false for a value that is not an object, so such a record gets through
        // here and is refused by artifact_from.
        if (!artifact->contains("path"))
            fallback = maven_path(text_member(library, "name", "library"));
        return artifact_from(*artifact, fallback);
    }
    // Maven-style entries (loader profiles): the path follows from the name.
    Artifact artifact;
    artifact.path = maven_path(text_member(library, "name", "library"));
    const std::string what = "library " + artifact.path;
    artifact.url = join_url(member_or(library, "url", libraries_url, what), artifact.path);
    artifact.sha1 = ascii_lower(member_or(library, "sha1", std::string(), what));
    artifact.size = member_or(library, "size", std::int64_t{-1}, what);
    return artifact;
}

}  // namespace

std::filesystem::path version_json_path(const std::filesystem::path& dir, const std::string& id) {
    return dir / VERSIONS_DIRNAME / id / (id + ".json");
}

std::filesystem::path version_jar_path(const std::filesystem::path& dir, const std::string& id) {
    return dir / VERSIONS_DIRNAME / id / (id + ".jar");
}

std::string join_url(const std::string& base, const std::string& path) {
    // An empty address is passed on as such; fetch_files takes it to mean that the file must
    // already be there.
    if (base.empty()) return {};
    if (base.back() == '/') return base + path;
    return base + "/" + path;
}

// For members that must be there: absent, null or of another type raises FormatError, with `what`
// naming the place in the message. Optional members are read through member_or instead.
std::string text_member(const json& object, const char* key, const std::string& what) {
    if (!object.is_object()) throw FormatError(what + " is not an object");
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw FormatError(what + " has no text \"" + key + "\"");
    return it->get<std::string>();
}

Artifact artifact_from(const json& record, const std::string& path) {
    if (!record.is_object()) throw FormatError("A file record is not an object");
    Artifact artifact;
    // A path in the record wins over the argument, and must then be a text.
    artifact.path = record.contains("path") ? text_member(record, "path", "file record") : path;
    artifact.url = member_or(record, "url", std::string(), "file record");
    // Lower-cased because digests are compared as texts. An absent digest stays empty and an
    // absent size becomes -1, the values FileJob takes as not checked.
    artifact.sha1 = ascii_lower(member_or(record, "sha1", std::string(), "file record"));
    artifact.size = member_or(record, "size", std::int64_t{-1}, "file record");
    return artifact;
}

// Turns "group:artifact:version[:classifier][@extension]" into a repository path:
// "com.example:tool:1.2:extra@zip" gives "com/example/tool/1.2/tool-1.2-extra.zip". Dots become
// slashes in the group alone, and the extension is "jar" unless one is named.
std::string maven_path(const std::string& name, const std::string& classifier) {
    std::string coordinates = name;
    std::string extension = "jar";
    // The extension is cut off before the split, or it would end up in the version or the
    // classifier.
    if (auto at = coordinates.find('@'); at != std::string::npos) {
        extension = coordinates.substr(at + 1);
        coordinates.resize(at);
    }
    auto parts = split(coordinates, ':');
    if (parts.size() < 3 || parts[0].empty() || parts[1].empty() || parts[2].empty())
        throw FormatError("Not a maven library name: " + name);
    std::string group = parts[0];
    for (char& c : group)
        if (c == '.') c = '/';
    std::string file = parts[1] + "-" + parts[2];
    // A classifier passed by the caller takes the place of the one in the name, as native_for
    // needs.
    std::string wanted = classifier.empty() && parts.size() > 3 ? parts[3] : classifier;
    if (!wanted.empty()) file += "-" + wanted;
    return group + "/" + parts[1] + "/" + parts[2] + "/" + file + "." + extension;
}

json parse_version_file(const std::string& text, const std::string& what) {
    json parsed = parse_outside_json(text, what);
    // Later code looks members up on the result, which needs an object.
    if (!parsed.is_object()) throw FormatError(what + " is not a JSON object");
    return parsed;
}

json read_version_file(const std::filesystem::path& dir, const std::string& version_id) {
    auto path = version_json_path(dir, version_id);
    std::string text;
    try {
        text = read_file(path);
    } catch (const FileNotFoundError&) {
        // Only a missing file means an unknown version; other read errors reach the caller
        // unchanged.
        throw VersionNotFound(version_id);
    }
    return parse_version_file(text, path.string());
}

json merge_inherited(const json& child, const json& parent) {
    // Starts from the parent, so what the child does not mention is inherited as it is.
    json merged = parent;
    for (const auto& [key, value] : child.items()) {
        if (key == "libraries" && value.is_array()) {
            std::set<std::string> own;
            // The child's libraries come first, followed by those of the parent whose key the
            // child lacks. A child with "g:a:2" over a parent with "g:a:1" and "g:b:1" gives
            // "g:a:2", "g:b:1". Repeats within the child's own list are kept.
            for (const auto& library : value) own.insert(library_key(library));
            json libraries = value;
            // The contains() test has to come first: operator[] on a const object is undefined for
            // an absent key.
            if (parent.contains("libraries") && parent["libraries"].is_array())
                for (const auto& library : parent["libraries"])
                    if (!own.count(library_key(library))) libraries.push_back(library);
            merged["libraries"] = std::move(libraries);
        } else if (key == "arguments" && value.is_object() && parent.contains("arguments") &&
                   parent["arguments"].is_object()) {
            // Argument lists are joined, parent's first: "--x" inherited and "--y" from the child
            // give "--x", "--y".
            json arguments = parent["arguments"];
            for (const auto& [kind, list] : value.items()) {
                if (list.is_array() && arguments.contains(kind) && arguments[kind].is_array()) {
                    for (const auto& item : list) arguments[kind].push_back(item);
                } else {
                    // A kind the parent lacks, or one that is not a list on both sides, is taken
                    // from the child whole.
                    arguments[kind] = list;
                }
            }
            merged["arguments"] = std::move(arguments);
        } else {
            // Plain members are replaced, not merged, and so are "libraries" and "arguments" whose
            // shape does not allow merging.
            merged[key] = value;
        }
    }
    return merged;
}

// The result runs from the asked version to its furthest ancestor, the order merge_chain expects.
// `read` supplies each file, so the walk itself does not touch the disk.
VersionChain load_version_chain(const std::string& version_id,
                                const std::function<json(const std::string&)>& read) {
    VersionChain chain;
    std::set<std::string> seen;
    std::string id = version_id;
    while (true) {
        // An id met before means a loop: with A inheriting from B and B from A, the second A stops
        // here, before it is read again. Chains that are too long raise the same error.
        if (!seen.insert(id).second || chain.size() >= MAX_INHERITANCE_DEPTH)
            throw FormatError("Version " + version_id + " inherits from itself through " + id);
        json own = read(id);
        std::optional<std::string> parent;
        if (own.contains("inheritsFrom"))
            parent = text_member(own, "inheritsFrom", "version " + id);
        // `own` is moved away here, so the parent's id has to be taken out before.
        chain.emplace_back(id, std::move(own));
        if (!parent) return chain;
        id = *parent;
    }
}

json merge_chain(const VersionChain& chain) {
    // back() on an empty chain would be undefined, hence the early return.
    if (chain.empty()) return json::object();
    json merged = chain.back().second;
    // Folds from the ancestor down: a chain of C, B, A, with A the furthest, becomes C over (B
    // over A).
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it)
        merged = merge_inherited(it->second, merged);
    return merged;
}

json load_version(const std::filesystem::path& dir, const std::string& version_id) {
    return merge_chain(load_version_chain(
        version_id, [&](const std::string& id) { return read_version_file(dir, id); }));
}

std::vector<Library> resolve_libraries(const json& version, const RuleContext& context,
                                       const std::string& libraries_url) {
    std::vector<Library> result;
    auto libraries = version.find("libraries");
    if (libraries == version.end()) return result;
    if (!libraries->is_array()) throw FormatError("\"libraries\" is not a list");
    for (const auto& entry : *libraries) {
        if (!entry.is_object()) throw FormatError("A library is not an object");
        // Refused entries are skipped before their name or files are read, so a malformed record
        // meant for another system raises nothing.
        if (auto rules = entry.find("rules"); rules != entry.end() && !rules_allow(*rules, context))
            continue;
        Library library;
        library.name = member_or(entry, "name", std::string(), "library");
        library.native_archive = native_for(entry, context, libraries_url);
        // Old natives-only entries without "downloads" name no main jar of their own, also
        // where they carry no natives for this system.
        if (entry.contains("downloads") || !entry.contains("natives"))
            library.artifact = main_artifact_for(entry, libraries_url);
        // "extract" is optional and read leniently: a wrong shape counts as no exclusions, and
        // prefixes that are not texts are passed over.
        if (auto extract = entry.find("extract"); extract != entry.end() && extract->is_object()) {
            if (auto exclude = extract->find("exclude");
                exclude != extract->end() && exclude->is_array())
                for (const auto& prefix : *exclude)
                    if (prefix.is_string()) library.extract_exclude.push_back(prefix);
        }
        // An entry that has only natives, none of them for this system, ends up with neither file
        // and is left out.
        if (library.artifact || library.native_archive) result.push_back(std::move(library));
    }
    return result;
}

}  // namespace zv::gamelib
