#include <windows.h>

#include <string>

#include "Errors.h"
#include "ProgramPath.h"
#include "WindowsError.h"

namespace velmora {

std::filesystem::path ProgramFilePath() {
    // The buffer grows until the whole path fits: a path may be longer than MAX_PATH, and a cut
    // one would put the settings beside some other file.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw Error("Cannot find the program file: " + WindowsErrorText(::GetLastError()));
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace velmora
