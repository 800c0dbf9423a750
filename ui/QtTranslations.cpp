#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace velmora {

namespace {

// The kinds the file dialog's «Тип» column names. Qt asks for them in a context its Russian
// catalogue (6.4) does not know yet, so without these the dialog says «Folder» beside Russian
// buttons.
class FileKindTranslator final : public QTranslator {
  public:
    using QTranslator::QTranslator;

    [[nodiscard]] bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (context == nullptr || sourceText == nullptr ||
            qstrcmp(context, "QAbstractFileIconProvider") != 0) {
            return {};
        }
        struct Kind {
            const char* english;
            const char16_t* russian;
        };
        static constexpr Kind kKinds[] = {
            {"Folder", u"Папка"},    {"Drive", u"Диск"},     {"File", u"Файл"},
            {"%1 File", u"Файл %1"}, {"Shortcut", u"Ярлык"}, {"Alias", u"Псевдоним"},
        };
        for (const auto& kind : kKinds) {
            if (qstrcmp(sourceText, kind.english) == 0) {
                return QString::fromUtf16(kind.russian);
            }
        }
        return {};
    }
};

}  // namespace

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
    if (!QCoreApplication::installTranslator(translator.release())) {
        return false;
    }
    auto kinds = std::make_unique<FileKindTranslator>();
    kinds->setParent(&app);
    return QCoreApplication::installTranslator(kinds.release());
}

}  // namespace velmora
