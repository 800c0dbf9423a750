#include <windows.h>

#include "RunFolderLock.h"

namespace velmora {

RunFolderLock::RunFolderLock(const std::filesystem::path& lockFile) {
    // Opened for sharing, so that the second program learns "busy" from the lock below and not a
    // bare sharing violation; the lock goes with the handle, however the process ends.
    HANDLE file = ::CreateFileW(lockFile.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A lock can be held on a file opened for reading, too (a read-only folder's old file).
        file = ::CreateFileW(lockFile.wstring().c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        state_ = ::GetLastError() == ERROR_SHARING_VIOLATION ? State::Busy : State::Unavailable;
        return;
    }
    OVERLAPPED whole{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole) == 0) {
        const auto error = ::GetLastError();
        state_ = error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION
                     ? State::Busy
                     : State::Unavailable;
        ::CloseHandle(file);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    state_ = State::Held;
}

RunFolderLock::~RunFolderLock() {
    if (handle_ != -1) {
        // The handle is kept in the slot a descriptor has elsewhere, and comes back out as such.
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // NOLINT(performance-no-int-to-ptr)
    }
}

}  // namespace velmora
