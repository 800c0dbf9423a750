#pragma once

#include <filesystem>

namespace velmora {

// Full path of the running program file. Works before any application object exists, since the
// settings are loaded first thing at start-up.
std::filesystem::path ProgramFilePath();

// The program file's path with its extension replaced by `extension` (appended when the file name
// has none): where the INI file and the log lie.
std::filesystem::path ProgramSiblingPath(const std::filesystem::path& programFile,
                                         const std::string& extension);

// A path as UTF-8 text for messages, on every system: Windows' narrow form would go through the
// code page and lose what it lacks.
std::string Utf8Path(const std::filesystem::path& path);

}  // namespace velmora
