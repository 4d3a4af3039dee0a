// The release feed as the release service answers it: the best release picked for every
// platform and channel, and the file name its download would get.
#include "base/json_text.h"
#include "launcher/core/updater/release_feed.h"
#include "launcher/core/updater/update_version.h"
#include "tests/fuzz/fuzz_support.h"

#include <nlohmann/json.hpp>

// Four platforms times two appimage values give eight filters per input. Each pass builds a fresh
// filter, so no setting carries over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    nlohmann::json feed;
    try {
        // Only JsonTextError ends the run quietly; another exception from here on escapes and
        // counts as a crash.
        feed = zv::parse_json_text(zv::fuzz::text_of(data, size));
    } catch (const zv::JsonTextError&) {
        return 0;
    }
    for (const char* platform : {"windows", "linux", "macos", "unknown"}) {
        for (bool appimage : {false, true}) {
            zv::ReleaseFilter filter;
            filter.current_version = "4.3.0";
            // Beta releases follow the appimage flag, so both settings are met without a third
            // loop.
            filter.include_beta = appimage;
            filter.platform = platform;
            filter.appimage = appimage;
            auto record = zv::pick_update(feed, filter, [](const std::string&) {});
            if (!record) continue;
            (void)zv::update_file_name(*record, platform, appimage);
            // The property under test: an update picked for 4.3.0 must be strictly newer than
            // 4.3.0. The trap stops the fuzzer on the input that breaks it.
            if (!zv::is_newer_version(record->version, "4.3.0")) __builtin_trap();
        }
    }
    if (feed.is_array()) {
        for (const auto& release : feed) {
            if (!release.is_object() || !release.contains("tag_name")) continue;
            const auto& tag = release["tag_name"];
            // get<std::string>() throws on another JSON type, and nothing here would catch that.
            if (!tag.is_string()) continue;
            const std::string version = zv::normalize_version_text(tag.get<std::string>());
            (void)zv::is_newer_version(version, "4.3.0");
            (void)zv::is_newer_version("4.3.0", version);
        }
    }
    return 0;
}
