#include <windows.h>

#include "LogFile.h"

namespace velmora::device {
namespace {

bool IdentityOf(HANDLE file, std::uint64_t& volume, std::uint64_t& index) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) == 0) {
        return false;
    }
    volume = info.dwVolumeSerialNumber;
    index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// Opened for appending, shared so that a reader or another program's log can have it meanwhile.
HANDLE OpenForAppending(const std::filesystem::path& path) {
    return ::CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool LogFile::valid() const {
    return !path_.empty();
}

void LogFile::Open(const std::filesystem::path& path) {
    Close();
    HANDLE file = OpenForAppending(path);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    const bool known = IdentityOf(file, volume_, index_);
    ::CloseHandle(file);
    if (known) {
        path_ = path;
    }
}

bool LogFile::StillAt(const std::filesystem::path& path) const {
    if (!valid() || path != path_) {
        return false;
    }
    HANDLE atPath = ::CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (atPath == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    const bool same = IdentityOf(atPath, volume, index) && volume == volume_ && index == index_;
    ::CloseHandle(atPath);
    return same;
}

bool LogFile::Append(std::string_view bytes) {
    HANDLE file = OpenForAppending(path_);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool written = true;
    while (!bytes.empty()) {
        DWORD done = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (::WriteFile(file, bytes.data(), chunk, &done, nullptr) == 0 || done == 0) {
            written = false;
            break;
        }
        bytes.remove_prefix(done);
    }
    ::CloseHandle(file);
    return written;
}

void LogFile::Close() {
    path_.clear();
}

void LogFile::Rotate(const std::filesystem::path& from, const std::filesystem::path& to) {
    ::MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_s(&local, &seconds);
    return local;
}

}  // namespace velmora::device
