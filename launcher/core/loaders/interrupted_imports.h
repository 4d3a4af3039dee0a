#pragma once

#include <cstddef>
#include <filesystem>

namespace zv {

class InstanceOperationCoordinator;
class Versions;

// At start, before any page lists the builds. A pack import (CurseForge, Modrinth) saves its
// build record only in its commit, so one that a kill cut short leaves games/<key> with its
// journal, its work folder and what it had applied, but no record: nothing lists it, and the
// folder keeps the name from every later import. Each such folder is rolled back by its
// journal inside the import's own lease (a commit the record never took included) and then
// removed when nothing but the program's own files is left in it. A folder that is busy, whose
// journal cannot be settled, or that holds other files is logged and kept. Answers how many
// folders went.
std::size_t recover_interrupted_imports(const Versions& versions,
                                        const std::filesystem::path& games_dir,
                                        InstanceOperationCoordinator* coordinator);

}  // namespace zv
