#include <windows.h>

#include "RegisterPlatform.h"

namespace velmora {

// A new file takes the folder's permissions, which is how Windows shares a folder's files.
QString CreateSharedRegisterFile(const std::filesystem::path&) {
    return {};
}

QString StationUser() {
    wchar_t name[257] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (::GetUserNameW(name, &size) != 0 && size > 0) {
        return QString::fromWCharArray(name, static_cast<int>(size - 1));
    }
    return QStringLiteral("?");
}

QString MissingDriverHint(const QString& driver) {
    // The Windows build carries Qt's SQLite driver only: a PostgreSQL driver would need libpq
    // built for Windows, which it does not ship.
    if (driver == QLatin1String("QPSQL")) {
        return QStringLiteral(
            "общий журнал на сервере PostgreSQL в программе для Windows не поддерживается; "
            "укажите в файле настроек, раздел Register, Driver=QSQLITE или удалите ключ Driver");
    }
    return QStringLiteral("нет драйвера %1 (файл sqldrivers\\qsqlite.dll рядом с программой)")
        .arg(driver);
}

}  // namespace velmora
