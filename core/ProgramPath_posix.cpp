#include <system_error>

#include "Errors.h"
#include "ProgramPath.h"

namespace velmora {

std::filesystem::path ProgramFilePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw Error("Cannot find the program file: " + error.message());
    }
    return path;
}

}  // namespace velmora
