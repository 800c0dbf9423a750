#include "ExchangeLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>

namespace velmora::device {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes, HiddenBytes hidden = {}) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i >= hidden.first && i < hidden.first + hidden.count) {
            text += i == 0 ? "**" : " **";
            continue;
        }
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

std::string TwoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

std::string ExchangeLog::FormatTime(const std::string& pattern,
                                    std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);

    std::string text;
    std::size_t i = 0;
    const auto startsWith = [&](const char* token) {
        return pattern.compare(i, std::char_traits<char>::length(token), token) == 0;
    };
    while (i < pattern.size()) {
        if (startsWith("yyyy")) {
            text += std::to_string(local.tm_year + 1900);
            i += 4;
        } else if (startsWith("yy")) {
            text += TwoDigits((local.tm_year + 1900) % 100);
            i += 2;
        } else if (startsWith("zzz")) {
            char ms[8];
            std::snprintf(ms, sizeof ms, "%03d", static_cast<int>(millis));
            text += ms;
            i += 3;
        } else if (startsWith("dd")) {
            text += TwoDigits(local.tm_mday);
            i += 2;
        } else if (startsWith("mm")) {
            text += TwoDigits(local.tm_mon + 1);
            i += 2;
        } else if (startsWith("hh")) {
            text += TwoDigits(local.tm_hour);
            i += 2;
        } else if (startsWith("nn")) {
            text += TwoDigits(local.tm_min);
            i += 2;
        } else if (startsWith("ss")) {
            text += TwoDigits(local.tm_sec);
            i += 2;
        } else {
            text += pattern[i];
            ++i;
        }
    }
    return text;
}

void ExchangeLog::Sent(std::span<const std::uint8_t> bytes, HiddenBytes hidden) {
    if (enabled()) {
        Append(settings_.sendPrefix + Hex(bytes, hidden));
    }
}

void ExchangeLog::Received(std::span<const std::uint8_t> bytes) {
    if (enabled()) {
        Append(settings_.receivePrefix + Hex(bytes));
    }
}

void ExchangeLog::Failure(std::uint8_t code, const std::string& description) {
    if (enabled()) {
        char number[8];
        std::snprintf(number, sizeof number, "%02X", code);
        Append(std::string("! result ") + number + ": " + description);
    }
}

void ExchangeLog::Note(const std::string& text) {
    if (enabled()) {
        Append("! note: " + text);
    }
}

void ExchangeLog::Configure(Settings settings) {
    Flush();
    settings_ = std::move(settings);
    file_.Close();
}

void ExchangeLog::Append(const std::string& body) {
    lines_ += FormatTime(settings_.timeFormat, std::chrono::system_clock::now());
    lines_ += body;
    lines_ += '\n';
}

void ExchangeLog::Flush() {
    if (lines_.empty()) {
        return;
    }
    std::string lines;
    lines.swap(lines_);
    struct stat atPath {};
    const bool exists = ::stat(settings_.file.c_str(), &atPath) == 0;
    if (file_.valid() && (!exists || atPath.st_dev != device_ || atPath.st_ino != inode_)) {
        file_.Close();
    }
    if (exists && static_cast<std::uintmax_t>(atPath.st_size) + lines.size() > settings_.maxBytes) {
        auto rotated = settings_.file;
        rotated += ".1";
        std::error_code error;
        std::filesystem::rename(settings_.file, rotated, error);
        file_.Close();
    }
    if (!file_.valid()) {
        Open();
    }
    if (!file_.valid()) {
        return;  // a log that cannot be written never stops an exchange
    }
    std::string_view rest = lines;
    while (!rest.empty()) {
        const auto written = ::write(file_.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            file_.Close();
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ExchangeLog::Open() {
    // A log this program starts is writable by the folder's group whatever the umask, so that
    // the next operator's program can go on with it.
    FileDescriptor fd(
        ::open(settings_.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0664));
    if (fd.valid()) {
        ::fchmod(fd.get(), 0664);
    } else {
        fd = FileDescriptor(::open(settings_.file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    }
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0) {
        return;
    }
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    file_ = std::move(fd);
}

}  // namespace velmora::device
