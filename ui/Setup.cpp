#include "Setup.h"

#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <cstdint>
#include <string>
#include <utility>

#include "Codes.h"
#include "Data.h"
#include "Errors.h"
#include "HandlerGuard.h"
#include "NumberEdit.h"
#include "OperatorMessages.h"
#include "ProgramPath.h"
#include "RadioGroup.h"
#include "ui_Setup.h"

namespace velmora {
namespace {

constexpr int kPortCount = 16;

using protocol::kFlagChipShift;
using protocol::kFlagHasPassword;
using protocol::kFlagLock;

// The field's number, or an error that names the field by what the operator sees beside it.
std::int32_t WholeNumberIn(const NumberEdit& edit, const QString& field) {
    if (const auto value = edit.Value()) {
        return *value;
    }
    const auto message =
        edit.text().isEmpty()
            ? QStringLiteral("Поле «%1» не содержит целого числа.").arg(field)
            : QStringLiteral("Число в поле «%1» выходит за пределы от -2147483648 до 2147483647.")
                  .arg(field);
    throw Error(message.toStdString());
}

}  // namespace

PortFacts TSetupDialog::LookUpSystemPort(int number) {
    return LookUpPort(number, ProgramFilePath());
}

TSetupDialog::TSetupDialog(OperatorMessages& messages, QWidget* parent, PortLookUp lookUpPort)
    : QDialog(parent),
      messages_(messages),
      lookUpPort_(std::move(lookUpPort)),
      ui_(std::make_unique<Ui_TSetupDialog>()) {
    ui_->setupUi(this);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(13);
    setFont(font);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(353, 282);

    connect(ui_->Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->cbPort, &QComboBox::currentIndexChanged, this,
            [this] { RunGuarded(messages_, this, [this] { ShowPortName(); }); });
    RunGuarded(messages_, this, [this] { FormCreate(); });
}

TSetupDialog::~TSetupDialog() = default;

// The operator sees which device a number is before choosing it: the port list itself stays the
// sixteen numbers.
void TSetupDialog::ShowPortName() {
    const int index = ui_->cbPort->currentIndex();
    if (index < 0) {
        ui_->lPortName->clear();
        ui_->lPortName->setToolTip({});
        return;
    }
    const auto facts = lookUpPort_(index + 1);
    const auto label = QString::fromStdString(PortLabel(facts));
    ui_->lPortName->setText(label);
    // The reason a port is missing, as the library would log it; otherwise the whole name, which
    // a long driver name may not fit the label with.
    ui_->lPortName->setToolTip(facts.problem.empty() ? label
                                                     : QString::fromStdString(facts.problem));
}

void TSetupDialog::FormCreate() {
    ui_->Pages->setCurrentWidget(ui_->TabSheet1);

    {
        // Filling the list looks up only the port it ends on.
        const QSignalBlocker filling(ui_->cbPort);
        ui_->cbPort->clear();
        for (int port = 1; port <= kPortCount; ++port) {
            ui_->cbPort->addItem(QStringLiteral("COM%1").arg(port));
        }
        const auto port = AppData->Port();
        ui_->cbPort->setCurrentIndex(port >= 1 && port <= kPortCount ? port - 1 : -1);
    }
    ShowPortName();

    ui_->edTotalTimeout->SetValue(AppData->TotalTimeout());
    ui_->edCharTimeout->SetValue(AppData->NextCharTimeout());
    ui_->edReadInterval->SetValue(AppData->ReadInterval());

    const auto flag = AppData->CardFlag();
    ui_->cbFlgPassw->setChecked((flag & kFlagHasPassword) != 0);
    ui_->cbFlgProtect->setChecked((flag & kFlagLock) != 0);
    ui_->rgFlgType->SetItemIndex(flag >> kFlagChipShift);
    ui_->rgFmt->SetItemIndex(AppData->FacilityFormat());
}

void TSetupDialog::FormCloseQuery() {
    if (result() != Accepted) {
        return;
    }
    // Every field is converted before the first write, so that a field left empty or out of range
    // stores nothing at all instead of half the dialog.
    const auto totalTimeout =
        WholeNumberIn(*ui_->edTotalTimeout, QStringLiteral("Таймаут ожидания ответа"));
    const auto charTimeout =
        WholeNumberIn(*ui_->edCharTimeout, QStringLiteral("Таймаут получения следующего символа"));
    const auto readInterval =
        WholeNumberIn(*ui_->edReadInterval, QStringLiteral("Интервал между попытками чтения"));

    // Bits 1, 3 and 4 are always cleared here, whatever the INI file held before.
    const auto flag =
        static_cast<std::uint8_t>((ui_->cbFlgPassw->isChecked() ? kFlagHasPassword : 0) |
                                  (ui_->cbFlgProtect->isChecked() ? kFlagLock : 0) |
                                  (ui_->rgFlgType->ItemIndex() << kFlagChipShift));

    AppData->SetPort(ui_->cbPort->currentIndex() + 1);
    AppData->SetTotalTimeout(totalTimeout);
    AppData->SetNextCharTimeout(charTimeout);
    AppData->SetReadInterval(readInterval);
    AppData->SetCardFlag(flag);
    AppData->SetFacilityFormat(static_cast<std::uint8_t>(ui_->rgFmt->ItemIndex()));
}

void TSetupDialog::done(int result) {
    setResult(result);
    bool stored = false;
    RunGuarded(messages_, this, [this, &stored] {
        FormCloseQuery();
        stored = true;
    });
    if (!stored) {
        // The close is called off; until the next try nothing counts as accepted.
        setResult(Rejected);
        return;
    }
    QDialog::done(result);
}

void TSetupDialog::showEvent(QShowEvent* event) {
    // Centred on the screen, not over the main window.
    if (!centred_) {
        centred_ = true;
        if (const auto* screen = this->screen()) {
            move(screen->availableGeometry().center() - frameGeometry().center() + pos());
        }
    }
    QDialog::showEvent(event);
}

}  // namespace velmora
