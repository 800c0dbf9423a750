#include "OperatorMessages.h"

#include <QMessageBox>

namespace velmora {

void MessageBoxes::Inform(QWidget* parent, const QString& text) {
    // A plain box: no icon, only the text and OK.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Velmora"), text, QMessageBox::Ok, parent);
    box.exec();
}

void MessageBoxes::Warn(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, QStringLiteral("Velmora"), text);
}

void MessageBoxes::ShowError(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QStringLiteral("Velmora"), text);
}

}  // namespace velmora
