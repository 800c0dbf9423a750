#include <windows.h>

#include "WindowsError.h"

namespace velmora {

std::string WindowsErrorText(unsigned long code) {
    wchar_t* message = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring wide = length > 0 && message != nullptr ? std::wstring(message, length) : L"";
    if (message != nullptr) {
        ::LocalFree(message);
    }
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
        wide.pop_back();
    }
    std::string text;
    if (!wide.empty()) {
        const int bytes = ::WideCharToMultiByte(
            CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(bytes));
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                              bytes, nullptr, nullptr);
    } else {
        text = "system error";
    }
    return text + " (" + std::to_string(code) + ")";
}

}  // namespace velmora
