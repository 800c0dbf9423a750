#include "ProgramPath.h"

namespace velmora {

std::filesystem::path ProgramSiblingPath(const std::filesystem::path& programFile,
                                         const std::string& extension) {
    auto path = programFile;
    path.replace_extension(extension);
    return path;
}

}  // namespace velmora
