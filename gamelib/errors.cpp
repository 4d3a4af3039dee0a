/*
 * Composes the message texts of the library's errors and keeps the parts behind them, so that a
 * catcher can read those without parsing the text. Each constructor builds its message for the
 * base class first and stores its fields afterwards. Two local helpers word the longer messages,
 * one for missing digests and one for failed processors.
 */
#include "gamelib/errors.h"

namespace zv::gamelib {

VersionNotFound::VersionNotFound(const std::string& version_id)
    : GamelibError("Version not found: " + version_id), _version_id(version_id) {}

namespace {

// A missing sha1 and an unusable md5 give "sha1: not published; md5: not a digest".
std::string digest_notes(const std::vector<DigestNotPublished::Note>& notes) {
    std::string joined;
    for (const auto& note : notes)
        joined += (joined.empty() ? "" : "; ") + note.algorithm +
                  (note.published ? ": not a digest" : ": not published");
    return joined;
}

std::string processor_message(const std::string& label, int exit_status,
                              const std::optional<ProcessorError::WrongOutput>& wrong) {
    // A wrong output goes before the exit status, which the text then leaves out.
    if (wrong)
        return label + " wrote " + wrong->path + " with SHA-1 " + wrong->actual + ", expected " +
               wrong->expected;
    return label + " failed with exit status " + std::to_string(exit_status);
}

}  // namespace

// The base is initialised before the members, so the message is complete before the parameters are
// moved from.
InstallerNotFound::InstallerNotFound(std::string loader_name, std::string loader_version,
                                     std::string url)
    : GamelibError("The installer of " + loader_name + " " + loader_version +
                   " was not found at its address: " + url),
      _loader_name(std::move(loader_name)),
      _loader_version(std::move(loader_version)),
      _url(std::move(url)) {}

DigestNotPublished::DigestNotPublished(std::string url, std::vector<Note> notes)
    : net::VerificationError("No trusted checksum is published for " + url + " (" +
                             digest_notes(notes) + ")"),
      _url(std::move(url)),
      _notes(std::move(notes)) {}

// One sidecar that was found, even without a digest in it, makes this false; an empty list of
// notes gives true.
bool DigestNotPublished::none_published() const noexcept {
    for (const auto& note : _notes)
        if (note.published) return false;
    return true;
}

// The order in which the base's arguments are evaluated is not fixed, so the message must not use
// command or output, which are moved in the same call.
ProcessorError::ProcessorError(std::vector<std::string> command, int exit_status,
                               std::string output, std::string loader_name, std::string processor,
                               std::optional<WrongOutput> wrong_output)
    : ExternalProgramError(
          std::move(command), exit_status, std::move(output),
          processor_message(loader_name + " processor " + processor, exit_status, wrong_output)),
      _loader_name(std::move(loader_name)),
      _processor(std::move(processor)),
      _wrong_output(std::move(wrong_output)) {}

}  // namespace zv::gamelib
