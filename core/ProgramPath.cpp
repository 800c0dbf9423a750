#include "ProgramPath.h"

#include <system_error>

#include "Errors.h"

namespace velmora {

std::filesystem::path ProgramFilePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw Error("Cannot find the program file: " + error.message());
    }
    return path;
}

std::filesystem::path ProgramSiblingPath(const std::filesystem::path& programFile,
                                         const std::string& extension) {
    auto path = programFile;
    path.replace_extension(extension);
    return path;
}

}  // namespace velmora
