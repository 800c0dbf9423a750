#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <random>
#include <system_error>
#include <thread>

#include "AtomicFile.h"
#include "WindowsError.h"

namespace velmora {
namespace {

[[noreturn]] void ThrowLastError(const std::string& what) {
    const auto code = ::GetLastError();
    throw std::system_error(static_cast<int>(code), std::system_category(),
                            what + ": " + WindowsErrorText(code));
}

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

// The new content's file, written through a C runtime descriptor so that the write seam is the
// same on every system; removed unless the replacement has consumed it.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::filesystem::path& target) {
        std::random_device seed;
        std::mt19937 random(seed());
        constexpr char kLetters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::wstring suffix = L".";
            for (int i = 0; i < 6; ++i) {
                suffix += static_cast<wchar_t>(kLetters[pick(random)]);
            }
            path_ = target.wstring() + suffix;
            HANDLE file = ::CreateFileW(path_.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                if (::GetLastError() == ERROR_FILE_EXISTS) {
                    continue;
                }
                path_.clear();
                ThrowLastError("create temporary file");
            }
            fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_WRONLY);
            if (fd_ < 0) {
                ::CloseHandle(file);
                ::DeleteFileW(path_.wstring().c_str());
                path_.clear();
                throw std::system_error(errno, std::generic_category(), "create temporary file");
            }
            return;
        }
        path_.clear();
        throw std::system_error(std::make_error_code(std::errc::file_exists),
                                "create temporary file");
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::_close(fd_);
        }
        if (!path_.empty()) {
            ::DeleteFileW(path_.wstring().c_str());
        }
    }
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // On the disk, not only in the system's cache, before it takes the old file's place.
    void FlushAndClose() {
        // The C runtime hands out the handle behind its descriptor as an integer.
        const auto handle =
            reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));  // NOLINT(performance-no-int-to-ptr)
        if (::FlushFileBuffers(handle) == 0) {
            ThrowLastError("flush " + path_.string());
        }
        const int fd = fd_;
        fd_ = -1;
        if (::_close(fd) != 0) {
            throw std::system_error(errno, std::generic_category(), "close");
        }
    }
    void Release() { path_.clear(); }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace

void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // _write takes an unsigned int count; a settings file never comes near that.
        const auto chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
        const int written = ::_write(fd, data.data(), chunk);
        if (written < 0) {
            throw std::system_error(errno, std::generic_category(), "write");
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           const WriteAllFn& writeAll) {
    const auto target = FinalTarget(path);
    const auto wideTarget = target.wstring();
    const DWORD attributes = ::GetFileAttributesW(wideTarget.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
        const auto error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            ThrowLastError("look at " + target.string());
        }
    }
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // The mark is the owner's explicit wish, even where the process could clear it.
        throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                "read-only file");
    }
    if (exists) {
        // Replacing needs only the folder's permission; the file's own decides, as on any system.
        const Handle probe(::CreateFileW(wideTarget.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe.valid()) {
            ThrowLastError("no permission to write " + target.string());
        }
    }

    TemporaryFile temporary(target);
    writeAll(temporary.fd(), content);
    temporary.FlushAndClose();

    const auto wideTemporary = temporary.path().wstring();
    // ReplaceFileW keeps the old file's security, attributes and creation time, as the old one's
    // owner and mode are kept elsewhere; a file that is new simply takes its name.
    const bool replaced =
        exists ? ::ReplaceFileW(wideTarget.c_str(), wideTemporary.c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
               : ::MoveFileExW(wideTemporary.c_str(), wideTarget.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!replaced) {
        ThrowLastError("replace " + target.string());
    }
    temporary.Release();
}

std::string ReadFileIfExists(const std::filesystem::path& path) {
    const Handle file(::CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const auto error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        ThrowLastError(path.string());
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) == 0) {
            ThrowLastError(path.string());
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, got);
    }
}

FolderWriteLock::FolderWriteLock(const std::filesystem::path& folder,
                                 std::chrono::milliseconds patience) {
    const auto name = folder.empty() ? std::filesystem::path(".") : folder;
    const auto lockFile = (name / "velmora-write.lock").wstring();
    HANDLE file = ::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ThrowLastError("open " + name.string());
    }
    // Another writer holds the lock only for one write; waiting in steps keeps a holder that
    // never lets go from freezing the program.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        OVERLAPPED whole{};
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                         MAXDWORD, &whole) != 0) {
            break;
        }
        const auto error = ::GetLastError();
        if (error != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline) {
            ::CloseHandle(file);
            ::SetLastError(error);
            ThrowLastError("lock " + name.string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

FolderWriteLock::~FolderWriteLock() {
    if (handle_ != -1) {
        // Closing lets go of the lock; the handle is kept in the slot a descriptor has elsewhere.
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // NOLINT(performance-no-int-to-ptr)
    }
}

}  // namespace velmora
