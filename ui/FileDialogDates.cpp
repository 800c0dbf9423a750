#include "FileDialogDates.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace velmora {

namespace {

// The file system model's column of the time a file last changed.
constexpr int kModifiedColumn = 3;

class ProgramLocaleDates final : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && index.column() == kModifiedColumn) {
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const auto modified = files->lastModified(mapToSource(index));
                if (modified.isValid()) {
                    return QLocale().toString(modified, QLocale::ShortFormat);
                }
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

void ShowDatesInProgramLocale(QFileDialog& dialog) {
    dialog.setProxyModel(new ProgramLocaleDates(&dialog));
}

}  // namespace velmora
