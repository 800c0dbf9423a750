#pragma once

// The proof of life behind a COMn link that leads to a pseudo-terminal. A link outlives the
// virtual reader-writer that made it when that one is killed outright, and the terminal number it
// names is soon handed to some other program's terminal. So whoever serves a pseudo-terminal under
// ports/COMn also holds an advisory lock on ports/COMn.lock, naming the terminal inside, for as
// long as it serves; the kernel drops the lock when the process ends in any way, SIGKILL included.
// The device library opens a pseudo-terminal only while that lock is held for it.
// lurenta232/PORTS.md ("COM numbers") states the rule.

#include <filesystem>
#include <string>

namespace velmora::protocol {

// ports/COMn.lock for ports/COMn.
std::filesystem::path PortLockFile(const std::filesystem::path& link);

// Holds the lock file for `terminal` from construction to destruction, and removes the file at
// the end. Throws std::system_error when the file cannot be made or locked, and when another
// live process holds it (someone else serves that COM number).
class PortLockHolder {
  public:
    PortLockHolder(std::filesystem::path lockFile, const std::string& terminal);
    PortLockHolder(const PortLockHolder&) = delete;
    PortLockHolder& operator=(const PortLockHolder&) = delete;
    ~PortLockHolder();

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    int fd_ = -1;
};

struct PortLockState {
    bool exists = false;
    bool held = false;     // some live process holds the lock
    std::string terminal;  // the terminal the holder serves (only when held)
};

// Looks at a lock file without waiting and without disturbing its holder.
PortLockState ProbePortLock(const std::filesystem::path& lockFile);

}  // namespace velmora::protocol
