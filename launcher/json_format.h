#pragma once

#include "base/json_text.h"

namespace zv {

// Every JSON format the program writes, in one place. Stores that keep insertion order are
// read into ordered_json; sorted formats may use plain json, whose keys are always sorted.
// The lock record and the partial-download formats are in base/json_text.h.
namespace json_formats {
// The stores hold paths, which must read back as the same bytes: a text that is no UTF-8 is
// refused there (NotUtf8Error), never written with U+FFFD in its place.
inline constexpr JsonFormat config{.indent = 4, .exact_text = true};           // config.json
inline constexpr JsonFormat migrated_config{.indent = 2, .exact_text = true};  // after a migration
inline constexpr JsonFormat versions{.indent = 4, .exact_text = true};         // versions.json
inline constexpr JsonFormat profiles{.indent = 4, .ensure_ascii = true, .exact_text = true};
inline constexpr JsonFormat storage_pointer{.indent = 2, .exact_text = true};  // storage.json
inline constexpr JsonFormat sync_journal{2, false, true};   // .zaruvavivediz-sync.json
inline constexpr JsonFormat metadata{2, false, false};      // other metadata and markers
inline constexpr JsonFormat commit_key{-1, true, true};     // transaction commit key
inline constexpr JsonFormat error_report{-1, true, false};  // a report sent to the maker
// modrinth-content.json, the Modrinth provenance of a build's files
inline constexpr JsonFormat modrinth_content{2, false, false};
// versions/<id>/<id>.json written for a mod loader: its profile as served, in its own order
inline constexpr JsonFormat loader_profile{2, false, false};
// "<backup>.zip.json", the sidecar of a world backup: its fields in their order
inline constexpr JsonFormat world_backup_sidecar{2, false, false};
// .zaruvavivediz-world-restore.json, the journal of a world restore
inline constexpr JsonFormat world_restore_journal{2, false, true};
// zaruvavivediz-copy.json, the record a copied maker pack build keeps of its origin
inline constexpr JsonFormat copy_snapshot{2, false, true};
// .zaruvavivediz/modrinth-pack.json, the files a Modrinth pack install manages
inline constexpr JsonFormat modrinth_pack{2, false, true, true};
}  // namespace json_formats

}  // namespace zv
