#include <cctype>
#include <system_error>

#include "AtomicFile.h"

namespace velmora {
namespace {

bool IsTemporaryName(const std::string& name, const std::string& base) {
    if (name.size() != base.size() + 7 || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != '.') {
        return false;
    }
    for (std::size_t i = base.size() + 1; i < name.size(); ++i) {
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::filesystem::path FinalTarget(const std::filesystem::path& path) {
    auto current = path;
    // The same bound the system puts on links followed in one look-up.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) {
            return current;
        }
        const auto next = std::filesystem::read_symlink(current, error);
        if (error) {
            throw std::system_error(error, "read link " + current.string());
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                            "follow links of " + path.string());
}

void RemoveLeftoverTemporaries(const std::filesystem::path& path) {
    try {
        const auto target = FinalTarget(path);
        const auto folder =
            target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
        const FolderWriteLock lock(folder);
        const auto base = target.filename().string();
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::error_code error;
            if (entry.is_regular_file(error) &&
                IsTemporaryName(entry.path().filename().string(), base)) {
                std::filesystem::remove(entry.path(), error);
            }
        }
    } catch (const std::exception&) {
        // Debris left where it is does no harm.
    }
}

}  // namespace velmora
