#include "ProgramPath.h"

namespace velmora {

std::filesystem::path ProgramSiblingPath(const std::filesystem::path& programFile,
                                         const std::string& extension) {
    auto path = programFile;
    path.replace_extension(extension);
    return path;
}

std::string Utf8Path(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace velmora
