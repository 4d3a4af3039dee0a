#pragma once

#include "base/json_text.h"

namespace zv {

// Every JSON format the program writes, in one place. Stores that keep insertion order are
// read into ordered_json; sorted formats may use plain json, whose keys are always sorted.
// The lock record and the partial-download formats are in base/json_text.h.
namespace json_formats {
inline constexpr JsonFormat config{4, false, false};           // config.json
inline constexpr JsonFormat migrated_config{2, false, false};  // config.json after a migration
inline constexpr JsonFormat versions{4, false, false};         // versions.json
inline constexpr JsonFormat profiles{4, true, false};          // profiles.json
inline constexpr JsonFormat storage_pointer{2, false, false};  // storage.json
inline constexpr JsonFormat sync_journal{2, false, true};      // .zaruvavivediz-sync.json
inline constexpr JsonFormat metadata{2, false, false};         // other metadata and markers
inline constexpr JsonFormat commit_key{-1, true, true};        // transaction commit key
inline constexpr JsonFormat error_report{-1, true, false};     // a report sent to the maker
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
