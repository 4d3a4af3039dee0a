#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/file_util.h"

namespace zv::testing {

// Counts, as the kernel saw them, the events of `mask` on entries of one folder from now on
// whose name passes `wanted` (every entry when none is given). The kernel queues an event
// before the call that caused it returns, so counting after the fact is exact.
class FileEventCounter {
public:
    FileEventCounter(const std::filesystem::path& dir, std::uint32_t mask,
                     std::function<bool(const std::string&)> wanted = {})
        : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), _wanted(std::move(wanted)) {
        if (_fd < 0 || ::inotify_add_watch(_fd, dir.c_str(), mask) < 0) {
            if (_fd >= 0) ::close(_fd);
            throw std::runtime_error("inotify unavailable");
        }
    }
    ~FileEventCounter() { ::close(_fd); }
    FileEventCounter(const FileEventCounter&) = delete;
    FileEventCounter& operator=(const FileEventCounter&) = delete;

    int count() {
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = ::read(_fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                const std::string name = event->len > 0 ? std::string(event->name) : "";
                if (!_wanted || _wanted(name)) ++_count;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return _count;
    }

    // Counts the atomic replaces of the file of that name in the watched folder (with the
    // IN_CREATE mask): each makes a temporary file of its own beside it. Renames of one name
    // would not do, as the kernel merges a repeated event that is not read yet.
    static std::function<bool(const std::string&)> replaces_of(std::string file) {
        return [file = std::move(file)](const std::string& name) {
            return temporary_for(name) == file;
        };
    }

private:
    int _fd;
    std::function<bool(const std::string&)> _wanted;
    int _count = 0;
};

}  // namespace zv::testing
