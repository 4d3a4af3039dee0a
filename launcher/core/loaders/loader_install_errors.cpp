/*
 * Turns the failure of a loader install into a sentence in the player's language. A
 * LoaderInstallError brings its own translation key and values, while the other known failures are
 * recognised by type and have their key chosen here. The caller passes the error as an
 * exception_ptr, so it can be handled long after it was caught.
 */
#include "launcher/core/loaders/loader_install_errors.h"

#include <fmt/format.h>

#include "gamelib/errors.h"

namespace zv {

LoaderInstallError::LoaderInstallError(std::string key, Placeholders values,
                                       const std::string& english)
    : Error(english), _key(std::move(key)), _values(std::move(values)) {}

// The base class is built before _loader, so the message still reads `loader` before it is moved.
// NeoForge with status 1 gives "NeoForge installer failed with exit status 1".
LoaderInstallerFailed::LoaderInstallerFailed(std::vector<std::string> command, int exit_status,
                                             std::string output, std::string loader)
    : ExternalProgramError(
          std::move(command), exit_status, std::move(output),
          fmt::format("{} installer failed with exit status {}", loader, exit_status)),
      _loader(std::move(loader)) {}

std::optional<std::string> loader_install_error_sentence(std::exception_ptr error,
                                                         const Translate& translate) {
    if (!error || !translate) return std::nullopt;
    try {
        // Rethrowing lets the handlers below pick the sentence by the error's dynamic type.
        std::rethrow_exception(error);
    } catch (const LoaderInstallError& e) {
        return translate(e.key(), e.values());
    } catch (const LoaderInstallerFailed& e) {
        return translate("loader_installer_failed",
                         {{"loader", e.loader()}, {"status", std::to_string(e.exit_status())}});
    } catch (const gamelib::ProcessorError& e) {
        // A processor can fail in two ways: when wrong_output() is set, the sentence names the
        // file with its actual and expected values, otherwise it gives the exit status.
        if (const auto& wrong = e.wrong_output())
            return translate("loader_processor_wrong_output", {{"loader", e.loader_name()},
                                                               {"processor", e.processor()},
                                                               {"path", wrong->path},
                                                               {"actual", wrong->actual},
                                                               {"expected", wrong->expected}});
        return translate("loader_processor_failed", {{"loader", e.loader_name()},
                                                     {"processor", e.processor()},
                                                     {"status", std::to_string(e.exit_status())}});
    } catch (const gamelib::InstallerNotFound& e) {
        return translate(
            "loader_installer_not_found",
            {{"loader", e.loader_name()}, {"version", e.loader_version()}, {"url", e.url()}});
    } catch (const gamelib::DigestNotPublished& e) {
        std::string notes;
        // Each note is translated by itself and joined with "; ", then the whole goes into the
        // outer sentence as one value.
        for (const auto& note : e.notes())
            notes += (notes.empty() ? "" : "; ") + translate(note.published
                                                                 ? "loader_checksum_not_a_digest"
                                                                 : "loader_checksum_not_published",
                                                             {{"algorithm", note.algorithm}});
        return translate("loader_checksum_missing", {{"url", e.url()}, {"notes", notes}});
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace zv
