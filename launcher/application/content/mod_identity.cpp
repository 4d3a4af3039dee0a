/*
 * Decides which installed item, if any, belongs to a Modrinth project, and computes and checks
 * file digests. Matching goes from strong to weak evidence: an item with a complete install record
 * is owned, while an equal project id without that record or a similar name is only a hint, and
 * several candidates at the same stage make the answer ambiguous. Names are compared in one
 * folded, dash-separated form. Digests are brought into normal form before a comparison, so a
 * malformed expectation is rejected before the file is opened.
 */
#include "launcher/application/content/mod_identity.h"

#include <openssl/crypto.h>

#include <memory>

#include "base/digest.h"
#include "base/error.h"
#include "base/text.h"
#include "launcher/case_fold.h"

namespace zv {

namespace {

using nlohmann::json;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The size test comes first, since the subtraction would wrap around for a text shorter than the
// tail.
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A value as the text it stands for; absent and null count as empty.
std::string text_of(const json* value) {
    if (!value || value->is_null()) return {};
    // Strings are taken as they are because dump() would put quotes around them. Other values are
    // dumped, so a numeric id 123 compares equal to the text "123".
    if (value->is_string()) return value->get<std::string>();
    return value->dump();
}

// The pointer refers into `object` and is valid only as long as that value lives unchanged.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string trimmed_member(const json& object, const char* key) {
    return trim_blanks(text_of(member(object, key)));
}

// The project id: "project_id", else "id".
std::string project_id_of(const json& project) {
    std::string id = trimmed_member(project, "project_id");
    if (id.empty()) id = trimmed_member(project, "id");
    return id;
}

// Folds and trims first, then removes endings, then rewrites separators: " My_Cool
// Mod.jar.disabled" becomes "my_cool  mod.jar.disabled", then "my_cool  mod", then "my-cool-mod".
// Each ending is tried once in the listed order, so ".disabled" has to come before the ".jar" it
// hides.
std::string identifier_form(std::string_view value) {
    std::string text = case_fold(trim_blanks(value));
    for (std::string_view tail : {".disabled", ".jar", ".zip"})
        if (ends_with(text, tail)) text.resize(text.size() - tail.size());
    std::string out;
    bool pending_dash = false;
    for (char c : text) {
        if (is_blank(c)) {
            // The dash is written only when another character follows, so a run of blanks gives
            // one dash and blanks left at the end by a removed ending give none.
            pending_dash = !out.empty();
            continue;
        }
        if (pending_dash) out += '-';
        pending_dash = false;
        out += c == '_' ? '-' : c;
    }
    return out;
}

// Every non-empty name of the item in comparison form. Duplicates may stay, since fits_hint needs
// just one that fits.
std::vector<std::string> item_names(const json& item) {
    std::vector<std::string> names;
    for (const char* key : {"id", "name", "filename", "modrinth_project_slug"}) {
        std::string name = identifier_form(text_of(member(item, key)));
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

// A name fits when it equals a hint or continues it after a dash. The hint "foo" fits "foo" and
// "foo-1.2" but not "foobar". It also fits "foo-extra", so a match by name is never more than a
// hint.
bool fits_hint(const std::vector<std::string>& names, const std::vector<std::string>& hints) {
    for (const auto& name : names)
        for (const auto& hint : hints)
            if (name == hint ||
                (name.size() > hint.size() && name.compare(0, hint.size(), hint) == 0 &&
                 name[hint.size()] == '-'))
                return true;
    return false;
}

}  // namespace

std::string_view to_string(ModMatchKind kind) {
    switch (kind) {
        case ModMatchKind::owned:
            return "owned";
        case ModMatchKind::hint:
            return "hint";
        case ModMatchKind::ambiguous:
            return "ambiguous";
        case ModMatchKind::none:
            break;
    }
    return "none";
}

std::string ModIdentityService::normalize_identifier(const json& value) {
    return identifier_form(text_of(&value));
}

// Judges the item's recorded fields alone; no file is opened here. The recorded id must equal
// `project_id` exactly, the flag must be a real boolean true, and the recorded digest must be well
// formed. A missing or mistyped field makes the answer false.
bool ModIdentityService::owns_item(const json* installed_item, std::string_view project_id) {
    if (!installed_item || project_id.empty() || !installed_item->is_object()) return false;
    const json* recorded = member(*installed_item, "modrinth_project_id");
    if (!recorded || recorded->is_null() || text_of(recorded) != project_id) return false;
    const json* flag = member(*installed_item, "modrinth_provenance_authoritative");
    if (!flag || !flag->is_boolean() || !flag->get<bool>()) return false;
    const json* algorithm = member(*installed_item, "modrinth_hash_algorithm");
    const json* digest = member(*installed_item, "modrinth_file_hash");
    if (!algorithm || !digest || !algorithm->is_string() || !digest->is_string()) return false;
    return normalize_file_hash(algorithm->get<std::string>(), digest->get<std::string>())
        .has_value();
}

ModMatch ModIdentityService::match_project(const std::vector<json>& installed_items,
                                           const json& project) {
    const std::string project_id = project_id_of(project);
    if (!project_id.empty()) {
        std::vector<const json*> owned;
        for (const auto& item : installed_items)
            if (owns_item(&item, project_id)) owned.push_back(&item);
        if (owned.size() == 1)
            return ModMatch(*owned.front(), ModMatchKind::owned, "verified_modrinth_provenance");
        // Two owned items leave no single one to replace, so no item is returned and the weaker
        // hints are not consulted.
        if (owned.size() > 1)
            return ModMatch(std::nullopt, ModMatchKind::ambiguous,
                            "duplicate_verified_modrinth_provenance");
    }

    std::vector<std::string> hint_names;
    for (const char* key : {"slug", "title"}) {
        std::string name = identifier_form(text_of(member(project, key)));
        if (!name.empty()) hint_names.push_back(std::move(name));
    }

    std::vector<const json*> hints;
    // Reached only when no item is owned, so an equal id here means that the rest of the install
    // record is incomplete.
    auto by_project_id = [&](const json& item) {
        return !project_id.empty() && trimmed_member(item, "modrinth_project_id") == project_id;
    };
    for (const auto& item : installed_items)
        if (by_project_id(item)) hints.push_back(&item);
    if (!hint_names.empty()) {
        for (const auto& item : installed_items) {
            // Already collected above. Adding the item again would make a single candidate look
            // like two and turn a hint into an ambiguous answer.
            if (by_project_id(item)) continue;
            if (fits_hint(item_names(item), hint_names)) hints.push_back(&item);
        }
    }

    if (hints.size() == 1) {
        const char* reason = by_project_id(*hints.front()) ? "unverified_modrinth_provenance"
                                                           : "declared_or_display_identity";
        return ModMatch(*hints.front(), ModMatchKind::hint, reason);
    }
    if (hints.size() > 1)
        return ModMatch(std::nullopt, ModMatchKind::ambiguous, "multiple_identity_hints");
    // The first reason depends on slug and title alone: a project with an id but neither of those
    // still gets "missing_project_identity" when nothing matched.
    return ModMatch(std::nullopt, ModMatchKind::none,
                    hint_names.empty() ? "missing_project_identity" : "no_identity_match");
}

std::optional<FileHash> normalize_file_hash(std::string_view algorithm, std::string_view digest) {
    // Folding before the checks lets upper-case hexadecimal through and means only lower-case
    // letters need testing below.
    FileHash hash{case_fold(trim_blanks(algorithm)), case_fold(trim_blanks(digest))};
    std::size_t length = 0;
    if (hash.algorithm == "sha512") {
        // One hexadecimal digit holds 4 bits, so 512 bits take 128 digits and the 160 bits of
        // SHA-1 take 40.
        length = 128;
    } else if (hash.algorithm == "sha1") {
        length = 40;
    } else {
        return std::nullopt;
    }
    if (hash.digest.size() != length) return std::nullopt;
    for (char c : hash.digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return hash;
}

namespace {

DigestAlgorithm supported_algorithm(std::string_view name) {
    const std::string folded = case_fold(trim_blanks(name));
    if (folded == "sha512") return DigestAlgorithm::sha512;
    if (folded == "sha1") return DigestAlgorithm::sha1;
    throw InvalidArgument("Unsupported file hash algorithm: " + std::string(name));
}

std::string hash_through(const std::filesystem::path& path, DigestAlgorithm algorithm,
                         std::span<char> buffer) {
    Hasher hasher(algorithm);
    hash_file_into(hasher, path, buffer);
    return hasher.hex_digest();
}

std::unique_ptr<char[]> chunk_buffer(std::int64_t chunk_size) {
    // Checked before the cast, which would turn a negative size into a huge unsigned one.
    if (chunk_size < 1) throw InvalidArgument("chunk_size must be positive");
    // Left uninitialised: read() fills every byte before it is hashed.
    return std::unique_ptr<char[]>(new char[static_cast<std::size_t>(chunk_size)]);
}

// CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must agree first. The
// comparison is by exact characters, so both digests must be in lower case.
bool same_digest(const std::string& actual, const std::string& expected) {
    return actual.size() == expected.size() &&
           CRYPTO_memcmp(actual.data(), expected.data(), actual.size()) == 0;
}

}  // namespace

std::string compute_file_hash(const std::filesystem::path& path, std::string_view algorithm,
                              std::int64_t chunk_size) {
    const DigestAlgorithm kind = supported_algorithm(algorithm);
    auto buffer = chunk_buffer(chunk_size);
    return hash_through(path, kind,
                        std::span<char>(buffer.get(), static_cast<std::size_t>(chunk_size)));
}

bool verify_file_hash(const std::filesystem::path& path, std::string_view algorithm,
                      std::string_view digest, std::int64_t chunk_size) {
    auto expected = normalize_file_hash(algorithm, digest);
    // Returns before chunk_size is looked at: a size of 0 gives false with a malformed digest but
    // InvalidArgument with a well-formed one.
    if (!expected) return false;
    auto buffer = chunk_buffer(chunk_size);
    return verify_file_hash(path, *expected,
                            std::span<char>(buffer.get(), static_cast<std::size_t>(chunk_size)));
}

bool verify_file_hash(const std::filesystem::path& path, const FileHash& expected,
                      std::span<char> buffer) {
    // Anything other than "sha1" is taken as SHA-512, so `expected` must come from
    // normalize_file_hash or be in the same form.
    const DigestAlgorithm kind =
        expected.algorithm == "sha1" ? DigestAlgorithm::sha1 : DigestAlgorithm::sha512;
    try {
        return same_digest(hash_through(path, kind, buffer), expected.digest);
    } catch (const OsError&) {
        // Only OsError becomes a mismatch; other exceptions reach the caller.
        return false;
    }
}

std::optional<std::string> normalize_mod_loader(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string text = case_fold(trim_blanks(*value));
    // One separator makes the spellings below comparable: "Neo Forge" and "neo-forge" both become
    // "neo_forge" and then "neoforge". An unknown name is returned in this folded form.
    for (char& c : text)
        if (c == '-' || is_blank(c)) c = '_';
    if (text == "fabric_loader" || text == "fabricloader") return "fabric";
    if (text == "quilt_loader" || text == "quiltloader") return "quilt";
    if (text == "neo_forge") return "neoforge";
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace zv
