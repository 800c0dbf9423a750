#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::testing {

// Counts how often a file is replaced by a rename onto its name, the last step of an atomic
// replacement, as the system reports it; from construction on. Rewrites in place are not counted.
class FileReplacements {
  public:
    explicit FileReplacements(const std::filesystem::path& file)
        : name_(file.filename().string()), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "inotify_init1");
        }
        const auto folder = file.parent_path().empty() ? "." : file.parent_path();
        // The system merges an event into the one queued before it when both are alike, so two
        // replacements in a row would count once; each rename's own IN_MOVED_FROM stands between.
        if (::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0) {
            const int error = errno;
            ::close(fd_);
            throw std::system_error(error, std::generic_category(), "inotify_add_watch");
        }
    }
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;
    ~FileReplacements() { ::close(fd_); }

    // Replacements so far. The system queues the event within the rename itself, so a rename
    // that has returned is counted.
    int Count() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const auto got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                return count_;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name_ == event->name) {
                    ++count_;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    std::string name_;
    int fd_;
    int count_ = 0;
};

}  // namespace velmora::testing
