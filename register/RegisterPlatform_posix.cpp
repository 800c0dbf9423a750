#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RegisterPlatform.h"

namespace velmora {

// A new register file is writable by the run folder's group whatever the umask, like the
// settings: the next operator must be able to record cards too.
QString CreateSharedRegisterFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd < 0) {
        return errno == EEXIST ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    }
    const int error = ::fchmod(fd, 0664) == 0 ? 0 : errno;
    ::close(fd);
    return error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}

QString StationUser() {
    char buffer[1024];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QString::number(::geteuid());
}

QString MissingDriverHint(const QString& driver) {
    return QStringLiteral("нет драйвера %1 (пакет %2)")
        .arg(driver, driver == QLatin1String("QSQLITE") ? QStringLiteral("libqt6sql6-sqlite")
                                                        : QStringLiteral("libqt6sql6-psql"));
}

}  // namespace velmora
