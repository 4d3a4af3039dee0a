#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "launcher/models/translator.h"

namespace zv {

// A failure of a loader install's own checks whose sentence the player reads in the chosen
// language: what() is the English sentence, the key and its values give it translated.
class LoaderInstallError : public Error {
public:
    LoaderInstallError(std::string key, Placeholders values, const std::string& english);
    const std::string& key() const noexcept { return _key; }
    const Placeholders& values() const noexcept { return _values; }

private:
    std::string _key;
    Placeholders _values;
};

// A loader's installer program (NeoForge, Fabric, Quilt) that exited with a non-zero status.
class LoaderInstallerFailed : public ExternalProgramError {
public:
    LoaderInstallerFailed(std::vector<std::string> command, int exit_status, std::string output,
                          std::string loader);
    const std::string& loader() const noexcept { return _loader; }

private:
    std::string _loader;
};

// The sentence of a loader install's own failure (an installer that is not there, one without
// a digest, a failed installer or processor) in the chosen language, with the names of tools,
// files and coordinates as they are; nothing for any other error or without a translation.
std::optional<std::string> loader_install_error_sentence(std::exception_ptr error,
                                                         const Translate& translate);

}  // namespace zv
