#include "FileContents.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileDescriptor.h"

namespace velmora::cardtool {

std::optional<FileContents> FileContents::Open(const std::filesystem::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    FileContents contents;
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        const auto size = static_cast<std::size_t>(info.st_size);
        void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
        if (mapping != MAP_FAILED) {
            contents.mapping_ = mapping;
            contents.mappedSize_ = size;
            contents.view_ = std::string_view(static_cast<const char*>(mapping), size);
            return contents;
        }
    }
    char chunk[16384];
    for (;;) {
        const auto got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        contents.copy_.append(chunk, static_cast<std::size_t>(got));
    }
    contents.view_ = contents.copy_;
    return contents;
}

FileContents::FileContents(FileContents&& other) noexcept
    : mapping_(other.mapping_),
      mappedSize_(other.mappedSize_),
      copy_(std::move(other.copy_)),
      view_(mapping_ != nullptr ? other.view_ : std::string_view(copy_)) {
    other.mapping_ = nullptr;
    other.mappedSize_ = 0;
    other.view_ = {};
}

FileContents::~FileContents() {
    if (mapping_ != nullptr) {
        ::munmap(mapping_, mappedSize_);
    }
}

}  // namespace velmora::cardtool
