#include <windows.h>

#include <string_view>

#include "CaptureFile.h"
#include "WindowsError.h"

namespace velmora::transponder {
namespace {

[[noreturn]] void ThrowUnreadable() {
    throw CaptureError(CaptureError::Kind::Unreadable,
                       "cannot read: " + WindowsErrorText(::GetLastError()));
}

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

class View {
  public:
    explicit View(const void* address) : address_(address) {}
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View() {
        if (address_ != nullptr) {
            ::UnmapViewOfFile(address_);
        }
    }
    const char* data() const { return static_cast<const char*>(address_); }

  private:
    const void* address_;
};

}  // namespace

Capture ReadCaptureFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const Handle file(::CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        ThrowUnreadable();
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) == 0) {
        ThrowUnreadable();
    }
    // Told before any of it is mapped: an oversized file costs nothing.
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        throw TooLargeError(maxBytes);
    }
    const auto bytes = static_cast<std::size_t>(size.QuadPart);
    CaptureParser parser(maxBytes, bytes);
    if (bytes == 0) {
        return parser.Finish();  // an empty file cannot be mapped
    }
    const Handle mapping(::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (mapping.get() == nullptr) {
        ThrowUnreadable();
    }
    const View view(::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    if (view.data() == nullptr) {
        ThrowUnreadable();
    }
    // Fed in the same pieces as a read would give, so the parser's bound holds the same way.
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t at = 0; at < bytes; at += kChunk) {
        parser.Feed(std::string_view(view.data() + at, std::min(kChunk, bytes - at)));
    }
    return parser.Finish();
}

}  // namespace velmora::transponder
