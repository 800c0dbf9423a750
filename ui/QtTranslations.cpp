#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace velmora {

bool InstallQtTranslations(QCoreApplication& app) {
    // The program speaks Russian whatever the system's language: dates in the calendar and the
    // file dialog, month names and number forms follow, as Qt's own texts already do.
    if (QLocale().language() != QLocale::Russian) {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    // Owned by the application, which consults it for as long as it runs.
    translator->setParent(&app);
    return QCoreApplication::installTranslator(translator.release());
}

}  // namespace velmora
