#pragma once

#include <cstdint>
#include <filesystem>

namespace velmora {

// Claims a run folder for one program: an advisory lock on a file there, held for the program's
// lifetime and let go by the system when the process ends, however it ends, so that a killed
// program never blocks the next start.
class RunFolderLock {
  public:
    enum class State {
        Held,         // this program works on the folder
        Busy,         // another program holds it
        Unavailable,  // the lock file cannot be opened (a read-only folder): nothing to guard
    };

    explicit RunFolderLock(const std::filesystem::path& lockFile);
    RunFolderLock(const RunFolderLock&) = delete;
    RunFolderLock& operator=(const RunFolderLock&) = delete;
    ~RunFolderLock();

    State state() const { return state_; }

  private:
    // A descriptor, or a Windows handle; -1 is "none" for both.
    std::intptr_t handle_ = -1;
    State state_ = State::Unavailable;
};

}  // namespace velmora
