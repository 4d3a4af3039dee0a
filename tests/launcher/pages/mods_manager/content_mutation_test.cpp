// Which items a change may touch: only entries directly in their own folder of the build,
// named as the scan names them, with links followed before the check.

#include "launcher/pages/mods_manager/content_mutation.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::write_file;

// Each row of the table goes to validated_content_item with the refusal text "outside". A row with
// a filename must come back as a checked copy, and a row with a null one must throw an Error
// carrying that text.
TEST(ContentItemCheck, OnlyEntriesDirectlyInTheirFolderPass) {
    testing::TempHome home;
    // The home is resolved first because the check follows links: were the temporary folder itself
    // reached through a link, the parent path compared at the end would differ from this root.
    const fs::path root = fs::weakly_canonical(home.root()) / "build";
    const fs::path mods = root / "mods";
    const fs::path packs = root / "resourcepacks";
    write_file(mods / "a.jar", "a");
    write_file(mods / "b.jar.disabled", "b");
    write_file(mods / "sub" / "c.jar", "c");
    // Placed directly in mods and named correctly in its row, so its kind is the only thing left
    // to refuse it for.
    write_file(mods / "d.zip", "d");
    write_file(root / "e.jar", "e");
    write_file(home.root() / "outside.jar", "o");
    // The link's own path looks like any enabled mod; only its target, beside the build and not in
    // it, gives it away.
    fs::create_symlink(home.root() / "outside.jar", mods / "link.jar");
    write_file(packs / "p.zip", "p");
    write_file(packs / "folder" / "pack.mcmeta", "m");
    fs::create_directories(home.root() / "far");
    fs::create_directory_symlink(home.root() / "far", packs / "far");

    struct Case {
        const char* what;
        ContentFolderRule rule;
        json item;
        const char* filename;  // the checked copy's; null: refused
    };
    // The path is stored as written, without normalising, so "mods/../e.jar" and the relative
    // "mods/a.jar" reach the check in that very form.
    const auto item = [](const fs::path& path, const std::string& filename) {
        return json{{"path", path.string()}, {"filename", filename}};
    };
    // Rows differ from an accepted one in as little as possible. For example, b.jar.disabled
    // passes under the name b.jar, without the suffix, and is refused under its full file name.
    const Case cases[] = {
        {"an enabled mod", MOD_FILES, item(mods / "a.jar", "a.jar"), "a.jar"},
        {"a disabled mod", MOD_FILES, item(mods / "b.jar.disabled", "b.jar"), "b.jar"},
        {"a disabled mod named in full", MOD_FILES, item(mods / "b.jar.disabled", "b.jar.disabled"),
         nullptr},
        {"a relative path", MOD_FILES, item("mods/a.jar", "a.jar"), nullptr},
        {"a sub-folder of mods", MOD_FILES, item(mods / "sub" / "c.jar", "c.jar"), nullptr},
        {"elsewhere in the build", MOD_FILES, item(root / "e.jar", "e.jar"), nullptr},
        {"a link leading out", MOD_FILES, item(mods / "link.jar", "link.jar"), nullptr},
        {"a zip among the mods", MOD_FILES, item(mods / "d.zip", "d.zip"), nullptr},
        {"a dotted way out", MOD_FILES, item(mods / ".." / "e.jar", "e.jar"), nullptr},
        {"a mod named otherwise", MOD_FILES, item(mods / "a.jar", "x.jar"), nullptr},
        {"no path", MOD_FILES, json{{"filename", "a.jar"}}, nullptr},
        {"a pack file", RESOURCE_PACK_FILES, item(packs / "p.zip", "p.zip"), "p.zip"},
        {"a folder pack", RESOURCE_PACK_FILES,
         json{{"path", (packs / "folder").string()},
              {"filename", "folder"},
              {"type", "resourcepack_folder"}},
         "folder"},
        {"a linked folder pack", RESOURCE_PACK_FILES,
         json{{"path", (packs / "far").string()},
              {"filename", "far"},
              {"type", "resourcepack_folder"}},
         nullptr},
        {"a pack of the other folder", SHADER_PACK_FILES, item(packs / "p.zip", "p.zip"), nullptr},
        {"a jar among the packs", RESOURCE_PACK_FILES, item(mods / "a.jar", "a.jar"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.filename) {
            try {
                validated_content_item(root, c.rule, c.item, "outside");
                // Reached only when nothing was thrown. The failure is not fatal, so the remaining
                // rows still run.
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                // The caller's text must come back unchanged; EXPECT_STREQ compares the
                // characters, not the pointers.
                EXPECT_STREQ(e.what(), "outside");
            }
            continue;
        }
        const json checked = validated_content_item(root, c.rule, c.item, "outside");
        EXPECT_EQ(checked["filename"], c.filename);
        // The parent must be exactly the rule's folder, so a path deeper down or elsewhere in the
        // build would fail here even with the right filename.
        EXPECT_EQ(fs::path(checked["path"].get<std::string>()).parent_path(),
                  root / std::string(c.rule.folder));
    }
}

// A content folder that is a link leads out of the build, even when every item in it looks
// right once the link is followed.
TEST(ContentItemCheck, NothingPassesThroughAFolderThatIsALink) {
    testing::TempHome home;
    const fs::path root = fs::weakly_canonical(home.root()) / "build";
    const fs::path outside = fs::weakly_canonical(home.root()) / "elsewhere";
    write_file(outside / "a.jar", "a");
    write_file(outside / "p.zip", "p");
    // Only the build folder is made: the content folders must not exist yet, since creating a link
    // over an existing entry throws.
    fs::create_directories(root);
    struct Case {
        ContentFolderRule rule;
        const char* name;
    };
    for (const Case& c : {Case{MOD_FILES, "a.jar"}, Case{RESOURCE_PACK_FILES, "p.zip"},
                          Case{SHADER_PACK_FILES, "p.zip"}}) {
        const fs::path folder = root / std::string(c.rule.folder);
        SCOPED_TRACE(folder.string());
        fs::create_directory_symlink(outside, folder);
        // The path runs through the link: build/mods/a.jar is really elsewhere/a.jar. Resolving
        // both the folder and the item would make them agree, so the refusal depends on comparing
        // with the build itself.
        const json item{{"path", (folder / c.name).string()}, {"filename", c.name}};
        try {
            validated_content_item(root, c.rule, item, "outside");
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "outside");
        }
    }
}

}  // namespace
}  // namespace zv::ui
