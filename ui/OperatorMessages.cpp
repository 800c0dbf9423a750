#include "OperatorMessages.h"

#include <QMessageBox>
#include <QPushButton>

namespace velmora {

void MessageBoxes::Inform(QWidget* parent, const QString& text) {
    // A plain box: no icon, only the text and OK.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Velmora"), text, QMessageBox::Ok, parent);
    box.exec();
}

void MessageBoxes::Warn(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, QStringLiteral("Velmora"), text);
}

bool MessageBoxes::Ask(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Velmora"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    // Enter pressed out of habit after a write must not issue a second card with the same code.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void MessageBoxes::ShowError(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QStringLiteral("Velmora"), text);
}

}  // namespace velmora
