/*
 * Finds the mod descriptor inside a jar, reads it within a size limit and hands it to the parser
 * for its format. The build's loader only sets the order in which descriptor names are tried; the
 * first one present is the one read, and a failure there does not lead on to the next. Problems
 * with the jar or its descriptor are returned as an error kind in the result, whereas a
 * non-positive size limit throws.
 */
#include "launcher/application/content/mod_jar.h"

#include <set>

#include "base/error.h"
#include "base/json_text.h"
#include "gamelib/zip_archive.h"
#include "launcher/application/content/mod_descriptor_parse.h"

namespace zv {

namespace {

using gamelib::ZipArchive;
using gamelib::ZipError;
using gamelib::ZipFailure;

// Members tried first for a build's loader, before the rest in table order.
std::vector<std::string_view> preferred_members(const std::optional<std::string>& loader) {
    // Expects the form normalize_mod_loader gives. An empty list, for no loader or an unlisted
    // one, leaves the plain table order in force.
    if (!loader) return {};
    if (*loader == "fabric") return {"fabric.mod.json", "quilt.mod.json"};
    if (*loader == "quilt") return {"quilt.mod.json", "fabric.mod.json"};
    if (*loader == "forge") return {"META-INF/mods.toml", "mcmod.info"};
    if (*loader == "neoforge")
        return {"META-INF/neoforge.mods.toml", "META-INF/mods.toml", "mcmod.info"};
    return {};
}

std::string_view loader_of(std::string_view member) {
    for (const auto& known : MOD_DESCRIPTOR_MEMBERS)
        if (known.name == member) return known.loader;
    return {};
}

// Failures that keep the content from being read are told apart from a jar whose content is itself
// bad.
ModInspectionErrorKind kind_of(ZipFailure failure) {
    switch (failure) {
        case ZipFailure::encrypted:
        case ZipFailure::io:
            return ModInspectionErrorKind::unreadable_jar;
        case ZipFailure::not_zip:
        case ZipFailure::unsupported:
        case ZipFailure::damaged:
            break;
    }
    return ModInspectionErrorKind::corrupt_jar;
}

std::vector<ModDescriptor> parse_member(std::string_view text,
                                        const detail::DescriptorSource& source) {
    // TOML has to branch off before the JSON parse below, which would reject it.
    if (source.member == "META-INF/mods.toml" || source.member == "META-INF/neoforge.mods.toml")
        return detail::parse_mods_toml(text, source);
    // The loaders take raw line feeds and tabs inside strings; so does this reader. Depth
    // stays bounded: a jar is outside input.
    nlohmann::json root;
    try {
        root = parse_json_text(text, {.control_characters_in_strings = true});
    } catch (const JsonTextError&) {
        // Translated so that the caller sees one exception for a bad descriptor in either syntax.
        throw detail::InvalidDescriptor{};
    }
    if (source.member == "fabric.mod.json") return detail::parse_fabric_descriptor(root, source);
    if (source.member == "quilt.mod.json") return detail::parse_quilt_descriptor(root, source);
    return detail::parse_mcmod_info(root, source);
}

}  // namespace

std::string_view to_string(ModInspectionErrorKind kind) {
    switch (kind) {
        case ModInspectionErrorKind::corrupt_jar:
            return "corrupt_jar";
        case ModInspectionErrorKind::unreadable_jar:
            return "unreadable_jar";
        case ModInspectionErrorKind::missing_descriptor:
            return "missing_descriptor";
        case ModInspectionErrorKind::metadata_too_large:
            return "metadata_too_large";
        case ModInspectionErrorKind::invalid_metadata:
            break;
    }
    return "invalid_metadata";
}

ModJarInspection inspect_mod_jar(const std::filesystem::path& path,
                                 const std::optional<std::string>& loader,
                                 std::int64_t max_metadata_bytes) {
    if (max_metadata_bytes < 1) throw InvalidArgument("max_metadata_bytes must be positive");
    const auto target = normalize_mod_loader(loader);
    ModJarInspection result;
    result.path = path;
    // Works on the shared `result` and returns a copy. The path, and the member name once chosen,
    // stay set, so a caller can tell which descriptor failed.
    auto fail = [&](ModInspectionErrorKind kind) {
        result.error_kind = kind;
        result.descriptors.clear();
        return result;
    };
    try {
        ZipArchive archive(path, "mod jar");
        // Holds views of the archive's entry names, so it must not outlive `archive`.
        std::set<std::string_view> available;
        for (const auto& entry : archive.entries())
            if (!entry.is_directory()) available.insert(entry.name);

        // For "quilt" this gives quilt.mod.json, fabric.mod.json, then the remaining known members
        // in table order. The search below skips names already listed.
        std::vector<std::string_view> order = preferred_members(target);
        for (const auto& known : MOD_DESCRIPTOR_MEMBERS)
            if (std::find(order.begin(), order.end(), known.name) == order.end())
                order.push_back(known.name);
        auto chosen = std::find_if(order.begin(), order.end(),
                                   [&](std::string_view name) { return available.count(name); });
        if (chosen == order.end()) return fail(ModInspectionErrorKind::missing_descriptor);
        const std::string member(*chosen);
        result.metadata_file = member;

        // A zip can hold several entries of one name, which would leave open which of them
        // describes the mod.
        if (archive.count(member) != 1) return fail(ModInspectionErrorKind::invalid_metadata);
        const ZipArchive::Entry* entry = archive.find(member);
        const auto limit = static_cast<std::uint64_t>(max_metadata_bytes);
        if (entry->size > limit) return fail(ModInspectionErrorKind::metadata_too_large);
        // The size in the entry is only a declaration, so the bytes read are counted as well.
        // Asking for one byte past the limit reveals an overrun: with a limit of 1048576, getting
        // 1048577 bytes is too large, while exactly 1048576 still passes.
        std::string bytes = archive.read_prefix(*entry, static_cast<std::size_t>(limit) + 1);
        if (bytes.size() > limit) return fail(ModInspectionErrorKind::metadata_too_large);

        std::string_view text = bytes;
        // Drops a UTF-8 byte order mark so the parsers start at the first real character. `text`
        // is a view into `bytes`, which must stay alive until parsing ends.
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        const detail::DescriptorSource source{path, member, std::string(loader_of(member))};
        result.descriptors = parse_member(text, source);
        return result;
    } catch (const detail::InvalidDescriptor&) {
        return fail(ModInspectionErrorKind::invalid_metadata);
    } catch (const ZipError& error) {
        return fail(kind_of(error.failure()));
    } catch (const OsError&) {
        return fail(ModInspectionErrorKind::unreadable_jar);
    }
}

}  // namespace zv
