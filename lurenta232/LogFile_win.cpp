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

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

void LogFile::Open(const std::filesystem::path& path) {
    Close();
    // Shared for deleting too, so that another program's log rotation can move the file away
    // while this one holds it open, as on any other system.
    HANDLE file = ::CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    if (!IdentityOf(file, volume_, index_)) {
        ::CloseHandle(file);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

bool LogFile::StillAt(const std::filesystem::path& path) const {
    if (!valid()) {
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
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (::WriteFile(AsHandle(handle_), bytes.data(), chunk, &written, nullptr) == 0 ||
            written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

void LogFile::Close() {
    if (valid()) {
        ::CloseHandle(AsHandle(handle_));
        handle_ = -1;
    }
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
