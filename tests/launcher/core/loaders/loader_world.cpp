/*
 * Builds the Java jars that the loader tests serve and reads what an install writes to its
 * journal. Two Java sources held as strings are compiled on first use and kept for the rest of the
 * process, and the installer's classes are repacked with each caller's own members. To observe a
 * commit, a hook on journal writes leaves its finding in a file-level variable, which is handed
 * back once the install returns.
 */
#include "tests/launcher/core/loaders/loader_world.h"

#include "base/file_util.h"
#include "gamelib/zip_archive.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "tests/gamelib/game_fixture.h"

namespace zv::testing {

namespace fs = std::filesystem;

namespace {

// The profile passes FabricMcEmu with a space on either side, so the trimmed value gives
// "knot:net.minecraft.client.main.Main". Without that property trim() meets null and the launch
// fails.
const char* KNOT_JAVA = R"(package fake.loader;
public class Knot {
    public static void main(String[] args) throws Exception {
        System.setProperty("zv.loader", "knot:" + System.getProperty("FabricMcEmu").trim());
        Class.forName("fake.Main").getMethod("main", String[].class).invoke(null, (Object) args);
    }
}
)";

// An installer in the manner of the real ones: Fabric and Quilt write the profile they carry,
// NeoForge's has its version written already. Every run is logged into the game directory.
const char* INSTALLER_JAVA = R"(package fake.installer;
import java.io.InputStream;
import java.nio.file.*;
public class Main {
    public static void main(String[] a) throws Exception {
        String dir = null, game = null, loader = null, family = null;
        for (int i = 0; i < a.length; i++) {
            if (a[i].equals("-dir")) { dir = a[++i]; family = "fabric"; }
            else if (a[i].startsWith("--install-dir=")) { dir = a[i].substring(14); family = "quilt"; }
            else if (a[i].equals("--install-client")) { dir = a[++i]; family = "neoforge"; }
            else if (a[i].equals("-mcversion")) game = a[++i];
            else if (a[i].equals("-loader")) loader = a[++i];
        }
        if ("quilt".equals(family)) { game = a[2]; loader = a[3]; }
        Files.writeString(Paths.get(dir, "installer-runs.log"), String.join(" ", a) + "\n",
            StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        if (Files.exists(Paths.get(dir, "fail-installer"))) {
            System.err.println("installer broke");
            System.exit(1);
        }
        if (family.equals("neoforge")) {
            // Leaves a file in its working folder that even root cannot remove.
            if (Files.exists(Paths.get(dir, "pin-installer-folder"))) {
                Path pinned = Paths.get("").toAbsolutePath().resolve("pinned");
                Files.writeString(pinned, "x");
                Files.writeString(Paths.get(dir, "pinned-folder"), pinned.getParent().toString());
                if (new ProcessBuilder("chattr", "+i", pinned.toString()).inheritIO().start()
                        .waitFor() != 0) System.exit(3);
            }
            return;
        }
        if (loader.contains("pkix")) {
            System.err.println("javax.net.ssl.SSLHandshakeException: PKIX path building failed");
            System.exit(1);
        }
        String id = family + "-loader-" + loader + "-" + game;
        Path target = Paths.get(dir, "versions", id, id + ".json");
        Files.createDirectories(target.getParent());
        try (InputStream in = Main.class.getResourceAsStream("/profile.json")) {
            Files.write(target, in.readAllBytes());
        }
    }
}
)";

// Files in the game directory steer this program. A run is logged before "fail-installer" is
// looked for, so failed runs are in the log too. Fabric and Quilt runs also fail, with a
// certificate error, when the loader version contains "pkix".
const std::string& installer_classes() {
    static const std::string jar =
        gamelib::testing::compile_jar({{"fake/installer/Main.java", INSTALLER_JAVA}},
                                      {"fake/installer/Main.class"}, "fake.installer.Main");
    return jar;
}

// Overwritten by each matching journal write, so the last one wins.
nlohmann::json seen_commit_record;

void keep_commit_record(const fs::path& journal) {
    // With exceptions off, unparsable text gives a discarded value. That is not an object, so the
    // check below skips it before value(), which throws on non-objects, is called.
    auto record = nlohmann::json::parse(read_file(journal), nullptr, false);
    if (record.is_object() && record.value("status", "") == "committing")
        seen_commit_record = record.value("commit_record", nlohmann::json());
}

}  // namespace

nlohmann::json commit_record_during(const std::function<void()>& install) {
    // Clears the result of an earlier call; if no "committing" write happens, the caller gets
    // null.
    seen_commit_record = nullptr;
    detail::set_journal_write_hook(&keep_commit_record);
    try {
        install();
    } catch (...) {
        // The hook comes off on the failure path as well, or it would go on recording journal
        // writes after this call.
        detail::set_journal_write_hook(nullptr);
        throw;
    }
    detail::set_journal_write_hook(nullptr);
    return seen_commit_record;
}

const std::string& loader_jar() {
    static const std::string jar = gamelib::testing::compile_jar(
        {{"fake/loader/Knot.java", KNOT_JAVA}}, {"fake/loader/Knot.class"});
    return jar;
}

// The installer program with `extra` members beside its classes.
std::string installer_jar(const fs::path& scratch,
                          const std::vector<std::pair<std::string, std::string>>& extra) {
    // The archive is opened from a path, so the compiled bytes go to disk first; `scratch` is left
    // with a classes.jar.
    fs::path file = testing::write_file(scratch / "classes.jar", installer_classes());
    std::vector<std::pair<std::string, std::string>> members;
    {
        gamelib::ZipArchive archive(file, "installer");
        for (const auto& entry : archive.entries())
            if (!entry.is_directory()) members.emplace_back(entry.name, *archive.read(entry.name));
    }
    // Extras are appended without a name check: one named like a class entry becomes a second
    // member and does not replace it.
    members.insert(members.end(), extra.begin(), extra.end());
    return gamelib::testing::zip_bytes(members);
}

}  // namespace zv::testing
