#include "RegisterDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QSaveFile>
#include <QStandardItemModel>

#include "Errors.h"
#include "HandlerGuard.h"
#include "OperatorMessages.h"
#include "RegisterTexts.h"
#include "ui_RegisterDialog.h"

namespace velmora {
namespace {

QString ChooseCsvFile(QWidget* parent) {
    const auto suggested = QDir::home().filePath(
        QStringLiteral("register-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate)));
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Экспорт журнала выпуска"),
                                        suggested, QStringLiteral("CSV (*.csv)"));
}

// Columns that hold numbers read best aligned to the right.
bool IsNumberColumn(int column) {
    return column >= 5 && column <= 7;
}

}  // namespace

TRegisterDialog::TRegisterDialog(CardRegister& cardRegister, OperatorMessages& messages,
                                 QWidget* parent, FileChooser chooseFile)
    : QDialog(parent),
      cardRegister_(cardRegister),
      messages_(messages),
      chooseFile_(chooseFile ? std::move(chooseFile) : FileChooser(ChooseCsvFile)),
      ui_(std::make_unique<Ui_TRegisterDialog>()) {
    ui_->setupUi(this);
    const auto today = QDate::currentDate();
    ui_->dtFrom->setDate(today.addDays(-6));
    ui_->dtTo->setDate(today);
    ui_->cbType->addItem(QStringLiteral("Все"), QVariant(0));
    for (TCardType type = kFirstCardType; type <= kLastCardType; ++type) {
        ui_->cbType->addItem(QString::fromLatin1(CardTypeCaption(type)), QVariant(int{type}));
    }
    const auto outcomes = OutcomeFilterCaptions();
    const int outcomeData[] = {
        -1, static_cast<int>(RegisterOutcome::Issued), static_cast<int>(RegisterOutcome::Failed),
        static_cast<int>(RegisterOutcome::Unverified), static_cast<int>(RegisterOutcome::Reserved)};
    for (int i = 0; i < outcomes.size(); ++i) {
        ui_->cbOutcome->addItem(outcomes[i], QVariant(outcomeData[i]));
    }

    model_ = new QStandardItemModel(this);
    model_->setHorizontalHeaderLabels(RegisterColumns());
    ui_->tvRegister->setModel(model_);
    ui_->tvRegister->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui_->tvRegister->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

    const auto refresh = [this] { Guarded([this] { Refresh(); }); };
    connect(ui_->dtFrom, &QDateEdit::dateChanged, this, refresh);
    connect(ui_->dtTo, &QDateEdit::dateChanged, this, refresh);
    connect(ui_->cbType, &QComboBox::currentIndexChanged, this, refresh);
    connect(ui_->cbOutcome, &QComboBox::currentIndexChanged, this, refresh);
    connect(ui_->btnExport, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnExportClick(); }); });
    connect(ui_->btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

TRegisterDialog::~TRegisterDialog() = default;

void TRegisterDialog::Guarded(const std::function<void()>& body) noexcept {
    RunGuarded(messages_, this, body);
}

RegisterFilter TRegisterDialog::Filter() const {
    RegisterFilter filter;
    filter.from = ui_->dtFrom->date();
    filter.to = ui_->dtTo->date();
    if (const int type = ui_->cbType->currentData().toInt(); IsCardType(type)) {
        filter.type = static_cast<TCardType>(type);
    }
    if (const int outcome = ui_->cbOutcome->currentData().toInt(); outcome >= 0) {
        filter.outcome = static_cast<RegisterOutcome>(outcome);
    }
    return filter;
}

void TRegisterDialog::Refresh() {
    rows_ = cardRegister_.Rows(Filter());
    model_->removeRows(0, model_->rowCount());
    for (const auto& row : rows_) {
        QList<QStandardItem*> items;
        const auto cells = RegisterCells(row);
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QStandardItem(cells[column]);
            if (IsNumberColumn(column)) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            items << item;
        }
        model_->appendRow(items);
    }
    ui_->lCount->setText(QStringLiteral("Записей: %1").arg(rows_.size()));
    ui_->btnExport->setEnabled(!rows_.empty());
    ui_->tvRegister->scrollToBottom();
}

void TRegisterDialog::ExportTo(const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(RegisterCsv(rows_)) < 0 || !file.commit()) {
        throw Error(QStringLiteral("Не удается сохранить файл %1: %2")
                        .arg(path, file.errorString())
                        .toStdString());
    }
}

void TRegisterDialog::btnExportClick() {
    const auto path = chooseFile_(this);
    if (path.isEmpty()) {
        return;
    }
    ExportTo(path);
    messages_.Inform(this, QStringLiteral("Записей сохранено: %1.\r\nФайл: %2")
                               .arg(rows_.size())
                               .arg(QDir::toNativeSeparators(path)));
}

}  // namespace velmora
