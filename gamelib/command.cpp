/*
 * Turns an installed version's files and the caller's options into the argument list that starts
 * the game. build_minecraft_command does the work: it loads and merges the version chain, fills
 * one table of placeholder values, picks the Java, then appends JVM, logging, extra, main class
 * and game arguments in that order. Both get_minecraft_command overloads end there and keep just
 * the arguments. JVM, logging and game arguments of the version pass through substitute, while
 * texts from the options are appended unchanged. command_for_log renders a finished list for
 * reading.
 */
#include "gamelib/command.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/file_util.h"
#include "gamelib/errors.h"
#include "gamelib/java_runtime.h"
#include "gamelib/outside_json.h"
#include "gamelib/version_file.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Null counts as missing, and an integer becomes text, so a port given as 25565 or "25565" reads
// alike. Other types, such as a boolean or a fraction, give the fallback without an error. An
// empty string is returned as it is, not replaced by the fallback.
std::string option_text(const json& options, const char* key, const std::string& fallback = {}) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return fallback;
}

// Works in one pass from left to right. With version_name = 1.20, "a-${version_name}-b" gives at =
// 2 and end = 16; the 15 characters between are replaced and the search goes on at 6.
std::string substitute(std::string text, const std::map<std::string, std::string>& values) {
    std::size_t at = 0;
    while ((at = text.find("${", at)) != std::string::npos) {
        std::size_t end = text.find('}', at + 2);
        // Without a closing brace the rest of the text is kept unchanged.
        if (end == std::string::npos) break;
        auto it = values.find(text.substr(at + 2, end - at - 2));
        if (it == values.end()) {
            at = end + 1;  // unknown placeholders stay as they are
            continue;
        }
        text.replace(at, end - at + 1, it->second);
        // Going on behind the inserted value means its own text is not scanned: a value that
        // contains "${...}" is not expanded and cannot make the loop endless.
        at += it->second.size();
    }
    return text;
}

// An "arguments" list: plain texts, and entries {rules, value} whose value is a text or a list.
void append_arguments(const json& list, const RuleContext& context, std::vector<std::string>& out) {
    if (!list.is_array()) throw FormatError("An argument list is not a list");
    for (const auto& item : list) {
        if (item.is_string()) {
            out.push_back(item);
            continue;
        }
        if (!item.is_object()) throw FormatError("An argument is neither a text nor an object");
        // An entry without rules applies. One whose rules refuse the context is skipped before its
        // value is looked at, so a malformed value there raises nothing.
        if (auto rules = item.find("rules"); rules != item.end() && !rules_allow(*rules, context))
            continue;
        auto value = item.find("value");
        if (value == item.end()) continue;
        if (value->is_string()) {
            out.push_back(*value);
        } else if (value->is_array()) {
            // Parts of the list that are not texts are dropped, whereas a value of another type
            // altogether is an error.
            for (const auto& part : *value)
                if (part.is_string()) out.push_back(part);
        } else {
            throw FormatError("An argument value is neither a text nor a list");
        }
    }
}

// Runs of blanks produce no empty parts, and quotes have no special meaning.
std::vector<std::string> split_blanks(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!current.empty()) parts.push_back(std::move(current));
            // A moved-from string has an unspecified content, so it is cleared before the next
            // part is collected.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

std::string classpath_of(const json& version, const json& own, const std::string& version_id,
                         const fs::path& dir, const RuleContext& context) {
    // Follows the system of the rule context, not the one this runs on, and must stay the same
    // choice as "classpath_separator" in the value table.
    const std::string separator = context.os_name == "windows" ? ";" : ":";
    std::set<std::string> seen;
    std::string classpath;
    auto add = [&](const fs::path& path) {
        std::string text = path.string();
        // Of equal paths the first keeps its place in the class path.
        if (!seen.insert(text).second) return;
        if (!classpath.empty()) classpath += separator;
        classpath += text;
    };
    for (const auto& library : resolve_libraries(version, context, {}))
        if (library.artifact) add(dir / "libraries" / library.artifact->path);
    // "jar" is looked up in the first file of the chain alone, not in the merged version; without
    // it the jar carries the version's own id.
    std::string jar =
        own.contains("jar") ? text_member(own, "jar", "version " + version_id) : version_id;
    add(version_jar_path(dir, jar));
    return classpath;
}

// Tries in order: the caller's known answer, the "executablePath" option, the version's runtime if
// it is whole in dir, and last plain "java". The runtime is filled in first, so each result also
// tells what the version asked for.
JavaChoice java_of(const json& version, const json& options, const fs::path& dir,
                   const KnownJava* known = nullptr) {
    JavaChoice choice;
    choice.runtime = version_runtime_of(version);
    std::string chosen = option_text(options, "executablePath");
    // The known answer beats "executablePath" only with replaces_chosen. Otherwise it counts when
    // no executable was chosen and the names match: an answer for runtime A is ignored if the
    // version asks for B, and B is then looked up in dir.
    const bool answered =
        known && (known->replaces_chosen || (chosen.empty() && choice.runtime &&
                                             choice.runtime->name == known->runtime.name));
    if (answered) {
        if (known->java) {
            choice.executable = known->java->string();
            choice.source = JavaChoice::Source::managed;
            // Taken from the known answer, not from choice.runtime, because with replaces_chosen
            // the two may differ.
            choice.started = known->runtime;
        } else {
            choice.executable = "java";
            choice.source = JavaChoice::Source::system;
        }
        return choice;
    }
    if (!chosen.empty()) {
        choice.executable = chosen;
        choice.source = JavaChoice::Source::chosen;
        return choice;
    }
    // A runtime is handed over only whole: one cut short would fail to start.
    if (choice.runtime) {
        if (auto path = get_complete_executable_path(choice.runtime->name, dir)) {
            choice.executable = path->string();
            choice.source = JavaChoice::Source::managed;
            choice.started = choice.runtime;
            return choice;
        }
    }
    choice.executable = "java";
    choice.source = JavaChoice::Source::system;
    return choice;
}

}  // namespace

std::vector<std::string> get_minecraft_command(const std::string& version_id, const fs::path& dir,
                                               const json& options) {
    return get_minecraft_command(version_id, dir, options, current_rule_context());
}

std::vector<std::string> get_minecraft_command(const std::string& version_id, const fs::path& dir,
                                               const json& options_in,
                                               const RuleContext& base_context) {
    return build_minecraft_command(version_id, dir, options_in, base_context).arguments;
}

MinecraftCommand build_minecraft_command(const std::string& version_id, const fs::path& dir,
                                         const json& options_in, const RuleContext& base_context,
                                         const KnownJava* known) {
    // Options that are not an object act like an empty one, so the defaults apply.
    const json options = options_in.is_object() ? options_in : json::object();
    RuleContext context = base_context;
    context.features.clear();  // the launcher offers none of the optional features

    const VersionChain chain = load_version_chain(
        version_id, [&](const std::string& id) { return read_version_file(dir, id); });
    const json& own = chain.front().second;
    const json version = merge_chain(chain);

    const std::string game_directory = option_text(options, "gameDirectory", dir.string());
    const std::string natives = option_text(options, "nativesDirectory",
                                            (dir / "versions" / version_id / "natives").string());
    const fs::path assets_root = dir / "assets";
    std::string index_name;
    // The id of "assetIndex" goes first and the plain "assets" text is the substitute. If both are
    // missing the name stays empty and no index file is looked for.
    if (auto index = version.find("assetIndex"); index != version.end() && index->is_object())
        index_name = member_or(*index, "id", std::string(), "asset index");
    if (index_name.empty())
        index_name = member_or(version, "assets", std::string(), "version " + version_id);

    // Old versions read their assets from a virtual copy or the game's "resources" folder.
    std::string game_assets = assets_root.string();
    {
        // With the error code, a failing file check counts as "not there" instead of throwing.
        std::error_code ec;
        fs::path index_file = assets_root / "indexes" / (index_name + ".json");
        if (!index_name.empty() && fs::is_regular_file(index_file, ec)) {
            // An index that cannot be read does not stop the command: game_assets then keeps the
            // assets folder set above.
            try {
                json index = parse_version_file(read_file(index_file), index_file.string());
                // If both flags are set, the resources folder wins over the virtual copy.
                if (member_or(index, "map_to_resources", false, index_file.string()))
                    game_assets = (dir / "resources").string();  // where the install puts them
                else if (member_or(index, "virtual", false, index_file.string()))
                    game_assets = (assets_root / "virtual" / index_name).string();
            } catch (const std::exception&) {
            }
        }
    }

    const std::string token = option_text(options, "token");
    const std::string uuid = option_text(options, "uuid");
    // Names with an empty value are listed too, so their placeholders vanish instead of staying in
    // the command as "${...}". With token T and uuid U, "auth_session" becomes "token:T:U".
    std::map<std::string, std::string> values{
        {"natives_directory", natives},
        {"launcher_name", option_text(options, "launcherName", "unknown")},
        {"launcher_version", option_text(options, "launcherVersion", "unknown")},
        {"classpath", classpath_of(version, own, version_id, dir, context)},
        {"classpath_separator", context.os_name == "windows" ? ";" : ":"},
        {"library_directory", (dir / "libraries").string()},
        {"auth_player_name", option_text(options, "username", "Player")},
        {"version_name", version_id},
        {"game_directory", game_directory},
        {"assets_root", assets_root.string()},
        {"assets_index_name", index_name},
        {"game_assets", game_assets},
        {"auth_uuid", uuid},
        {"auth_access_token", token},
        {"auth_session", "token:" + token + ":" + uuid},
        {"clientid", ""},
        {"auth_xuid", ""},
        {"user_type", "msa"},
        {"user_properties", "{}"},
        {"version_type", member_or(version, "type", std::string(), "version " + version_id)},
    };

    MinecraftCommand built;
    built.java = java_of(version, options, dir, known);
    std::vector<std::string>& command = built.arguments;
    command.push_back(built.java.executable);
    auto arguments = version.find("arguments");
    const bool modern = arguments != version.end() && arguments->is_object();
    std::vector<std::string> jvm;
    // operator[] on a const json needs an existing key, hence the contains check before it.
    if (modern && arguments->contains("jvm")) {
        append_arguments((*arguments)["jvm"], context, jvm);
    } else {
        // Serves versions without an "arguments" object as well as those whose object has no "jvm"
        // list. The placeholders are filled by the same loop below.
        jvm = {"-Djava.library.path=${natives_directory}",
               "-Dminecraft.launcher.brand=${launcher_name}",
               "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"};
    }
    for (const auto& argument : jvm) command.push_back(substitute(argument, values));

    if (auto logging = version.find("logging"); logging != version.end() && logging->is_object()) {
        auto client = logging->find("client");
        if (client != logging->end() && client->is_object() && client->contains("argument") &&
            client->contains("file")) {
            std::string file_id = text_member((*client)["file"], "id", "logging file");
            // The path goes into a copy of the table, so "${path}" is known to the logging
            // argument alone.
            auto values_with_path = values;
            values_with_path["path"] = (assets_root / "log_configs" / file_id).string();
            command.push_back(
                substitute(text_member(*client, "argument", "logging"), values_with_path));
        }
    }

    // These follow the version's JVM arguments and get no placeholder replacement; empty texts and
    // other types are left out.
    if (auto extra = options.find("jvmArguments"); extra != options.end() && extra->is_array())
        for (const auto& argument : *extra)
            if (argument.is_string() && !argument.get<std::string>().empty())
                command.push_back(argument);

    // Java hands everything after the main class to the game, so JVM options have to be appended
    // before this point.
    command.push_back(text_member(version, "mainClass", "version " + version_id));

    std::vector<std::string> game;
    // A "game" list takes precedence over "minecraftArguments"; with neither, the version adds no
    // game arguments.
    if (modern && arguments->contains("game"))
        append_arguments((*arguments)["game"], context, game);
    else if (version.contains("minecraftArguments"))
        game = split_blanks(text_member(version, "minecraftArguments", "version " + version_id));
    // Replacing after the split keeps a value with blanks whole: a game directory "/home/a b"
    // stays one argument.
    for (const auto& argument : game) command.push_back(substitute(argument, values));

    // The port is read only together with a server; given alone it has no effect.
    std::string server = option_text(options, "server");
    if (!server.empty()) {
        command.push_back("--server");
        command.push_back(server);
        command.push_back("--port");
        command.push_back(option_text(options, "port", "25565"));
    }
    return built;
}

// An argument that contains the token is masked whole, so "token:T:U" becomes "***". Arguments are
// joined by blanks without quoting, so the text cannot be split back reliably.
std::string command_for_log(const std::vector<std::string>& command, const std::string& token) {
    std::string text;
    for (const auto& argument : command) {
        if (!text.empty()) text += ' ';
        // An empty token is found in every text and would mask the whole command, hence the first
        // test.
        if (!token.empty() && argument.find(token) != std::string::npos)
            text += "***";
        else
            text += argument;
    }
    return text;
}

}  // namespace zv::gamelib
