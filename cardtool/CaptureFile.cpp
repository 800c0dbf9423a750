#include "CaptureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "FileContents.h"
#include "FileDescriptor.h"

namespace velmora::cardtool {

namespace {

// The whole file held at once, for what the pieces cannot settle.
CaptureFile ReadWhole(const std::filesystem::path& path) {
    const auto contents = FileContents::Open(path);
    if (!contents) {
        return {};
    }
    return {true, transponder::ParseCapture(contents->view())};
}

}  // namespace

CaptureFile ReadCaptureFile(const std::filesystem::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0) {
        return {};
    }
    if (!S_ISREG(info.st_mode) || info.st_size == 0) {
        return ReadWhole(path);
    }
    transponder::CaptureTextParser parser(static_cast<std::size_t>(info.st_size));
    std::array<char, 8192> buffer{};
    std::size_t held = 0;  // bytes at the buffer's start that the parser has not taken yet
    for (;;) {
        const auto got = ::read(file.get(), buffer.data() + held, buffer.size() - held);
        if (got < 0) {
            return {};
        }
        const bool last = got == 0;
        held += static_cast<std::size_t>(got);
        const auto taken = parser.Feed(std::string_view(buffer.data(), held), last);
        if (!taken || (*taken == 0 && held == buffer.size())) {
            // Raw bytes after all, or one word longer than the buffer.
            return ReadWhole(path);
        }
        if (last) {
            break;
        }
        std::memmove(buffer.data(), buffer.data() + *taken, held - *taken);
        held -= *taken;
    }
    switch (parser.verdict()) {
        case transponder::CaptureTextParser::Verdict::Text:
            return {true, parser.Take()};
        case transponder::CaptureTextParser::Verdict::Refused:
            return {true, std::nullopt};
        case transponder::CaptureTextParser::Verdict::RawBytes:
            break;
    }
    return ReadWhole(path);
}

}  // namespace velmora::cardtool
