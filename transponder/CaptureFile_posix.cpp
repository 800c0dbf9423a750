#include "CaptureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "FileDescriptor.h"

namespace velmora::transponder {

namespace {

[[noreturn]] void ThrowUnreadable(int error) {
    throw CaptureError(CaptureError::Kind::Unreadable,
                       std::string("cannot read: ") + std::strerror(error));
}

}  // namespace

Capture ReadCaptureFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        ThrowUnreadable(errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        ThrowUnreadable(errno);
    }
    std::size_t expected = 0;
    if (S_ISREG(info.st_mode)) {
        expected = static_cast<std::size_t>(info.st_size);
        // Told before any of it is read: an oversized file costs nothing.
        if (expected > maxBytes) {
            throw TooLargeError(maxBytes);
        }
    }
    CaptureParser parser(maxBytes, expected);
    std::array<char, 64 * 1024> chunk{};
    for (;;) {
        const auto got = ::read(file.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowUnreadable(errno);
        }
        if (got == 0) {
            return parser.Finish();
        }
        parser.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
}

}  // namespace velmora::transponder
