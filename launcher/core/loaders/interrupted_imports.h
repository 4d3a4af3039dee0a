#pragma once

#include <cstddef>
#include <filesystem>

namespace zv {

class InstanceOperationCoordinator;
class Versions;

// At start, before any page lists the builds. A pack import (CurseForge, Modrinth) saves its
// build record only in its commit, so one that a kill cut short leaves games/<key> without a
// record: with its journal, its work folder and what it had applied, or, cut before its
// journal, with a write probe, a partial or fetched pack archive, a journal's temporary. Nothing
// lists it, and the folder keeps the name from every later import. A folder that no build owns
// is settled inside its lease: an unfinished import journal is rolled back (an interrupted
// commit only while the folder holds nothing but what the import wrote, each file still as it
// placed it; otherwise it is left as it is for its owner, and said so once), and a folder left
// holding nothing but the program's own files and empty folders is removed, its journal last.
// Every other folder is the player's and is neither taken nor logged; a finished import's
// journal is not even read. A folder that is busy or whose journal cannot be settled is logged
// and kept. In a build's own folder only the temporaries of journal writes a kill cut short
// go. Answers how many folders went.
std::size_t recover_interrupted_imports(const Versions& versions,
                                        const std::filesystem::path& games_dir,
                                        InstanceOperationCoordinator* coordinator);

}  // namespace zv
