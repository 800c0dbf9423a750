#include "RegisterDialog.h"

#include <QCalendarWidget>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStandardPaths>

#include <algorithm>

#include "Errors.h"
#include "FileDialogDates.h"
#include "HandlerGuard.h"
#include "OperatorMessages.h"
#include "RegisterTexts.h"
#include "ui_RegisterDialog.h"

namespace velmora {
namespace {

// The forms offered in the save dialog, the spreadsheet's first: an operator opens the file in
// a spreadsheet; the access-control software's administrator knows to pick the other.
struct FormFilter {
    CsvForm form;
    const char16_t* filter;
};
constexpr FormFilter kFormFilters[] = {
    {CsvForm::Spreadsheet, u"Таблица для Excel и LibreOffice Calc (*.csv)"},
    {CsvForm::Interchange, u"CSV для СКУД: UTF-8, через запятую (*.csv)"},
};

ExportChoice ChooseCsvFile(QWidget* parent) {
    QStringList filters;
    for (const auto& entry : kFormFilters) {
        filters << QString::fromUtf16(entry.filter);
    }
    QFileDialog dialog(parent, QStringLiteral("Экспорт журнала выпуска"), SuggestedExportPath(),
                       filters.join(u";;"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectNameFilter(filters.front());
    ShowDatesInProgramLocale(dialog);
    ExportChoice choice;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return choice;
    }
    choice.path = dialog.selectedFiles().front();
    const QString selected = dialog.selectedNameFilter();
    for (const auto& entry : kFormFilters) {
        if (selected == QString::fromUtf16(entry.filter)) {
            choice.form = entry.form;
        }
    }
    return choice;
}

// Columns that hold numbers read best aligned to the right.
bool IsNumberColumn(int column) {
    return column >= 5 && column <= 7;
}

// Column of the failure's text: the one cell of any length.
int ReasonColumn() {
    return static_cast<int>(RegisterColumns().indexOf(QStringLiteral("Текст ошибки")));
}

}  // namespace

QString SuggestedExportPath() {
    const auto documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QDir folder(!documents.isEmpty() && QDir(documents).exists() ? documents
                                                                       : QDir::homePath());
    return folder.filePath(
        QStringLiteral("register-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate)));
}

TRegisterDialog::TRegisterDialog(CardRegister& cardRegister, OperatorMessages& messages,
                                 QWidget* parent, FileChooser chooseFile)
    : QDialog(parent),
      cardRegister_(cardRegister),
      messages_(messages),
      chooseFile_(chooseFile ? std::move(chooseFile) : FileChooser(ChooseCsvFile)),
      ui_(std::make_unique<Ui_TRegisterDialog>()) {
    ui_->setupUi(this);
    // The whole register by default: an operator looking for last month's card must find it.
    // The first date at its lowest says so in words and filters nothing.
    ui_->dtFrom->setMinimumDate(QDate(2000, 1, 1));
    ui_->dtFrom->setSpecialValueText(QStringLiteral("начала журнала"));
    // Qt sizes the field for a date and cuts the first letter of the longer words: it is widened
    // by what they take beyond a date, its frame and calendar button staying as they are.
    {
        const auto metrics = ui_->dtFrom->fontMetrics();
        const int beyondDate =
            metrics.horizontalAdvance(ui_->dtFrom->specialValueText()) -
            metrics.horizontalAdvance(ui_->dtFrom->date().toString(ui_->dtFrom->displayFormat()));
        ui_->dtFrom->setMinimumWidth(ui_->dtFrom->sizeHint().width() + std::max(0, beyondDate));
    }
    ui_->dtFrom->setDate(ui_->dtFrom->minimumDate());
    ui_->dtTo->setDate(QDate::currentDate());
    ui_->cbType->addItem(QStringLiteral("Все"), QVariant(0));
    for (TCardType type = kFirstCardType; type <= kLastCardType; ++type) {
        ui_->cbType->addItem(QString::fromLatin1(CardTypeCaption(type)), QVariant(int{type}));
    }
    const auto outcomes = OutcomeFilterCaptions();
    const int outcomeData[] = {-1,
                               static_cast<int>(RegisterOutcome::Issued),
                               static_cast<int>(RegisterOutcome::Failed),
                               static_cast<int>(RegisterOutcome::Unverified),
                               static_cast<int>(RegisterOutcome::Reserved),
                               static_cast<int>(RegisterOutcome::Overwritten)};
    for (int i = 0; i < outcomes.size(); ++i) {
        ui_->cbOutcome->addItem(outcomes[i], QVariant(outcomeData[i]));
    }

    model_ = new QStandardItemModel(this);
    // A title of two words on two lines: the titles, wider than most of their cells, then leave
    // room for every column on a 1024-pixel screen.
    QStringList titles = RegisterColumns();
    for (auto& title : titles) {
        if (const auto space = title.indexOf(u' '); space > 0) {
            title[space] = u'\n';
        }
    }
    model_->setHorizontalHeaderLabels(titles);
    ui_->tvRegister->setModel(model_);
    // Every column as wide as its longest cell, the failure's text too: a long one brings a
    // scroll bar. (Wrapped, as the table's word wrap had it, that text was measured at the
    // column's width and cut off after its first line; stretched, it was cut at the room left.)
    ui_->tvRegister->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // On screen the failure's text follows the step it names; the marks of a repeat and of a copy,
    // mostly empty, come after it. The export keeps the register's own order.
    ui_->tvRegister->horizontalHeader()->moveSection(
        ReasonColumn(), static_cast<int>(RegisterColumns().indexOf(QStringLiteral("Шаг"))) + 1);
    // The blank's chip, which a row of an older register lacks, comes last of all.
    auto* header = ui_->tvRegister->horizontalHeader();
    header->moveSection(header->visualIndex(static_cast<int>(
                            RegisterColumns().indexOf(QStringLiteral("Заготовка")))),
                        header->count() - 1);
    ui_->tvRegister->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

    // The calendar of the first date opens where the register begins, not at its lowest date.
    ui_->dtFrom->calendarWidget()->installEventFilter(this);
    // Typing over "начала журнала" starts from today's date, the typed digits taking its day.
    ui_->dtFrom->installEventFilter(this);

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
    if (ui_->dtFrom->date() != ui_->dtFrom->minimumDate()) {
        filter.from = ui_->dtFrom->date();
    }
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
    const int reasonColumn = ReasonColumn();
    // The card flag is a hexadecimal byte; written so, «60» is not read as sixty (as the
    // spreadsheet export writes it).
    const auto flagColumn = RegisterColumns().indexOf(QStringLiteral("Флаг карты"));
    for (const auto& row : rows_) {
        QList<QStandardItem*> items;
        auto cells = RegisterCells(row);
        if (flagColumn >= 0) {
            cells[flagColumn] = QStringLiteral("0x") + cells[flagColumn];
        }
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QStandardItem(cells[column]);
            if (IsNumberColumn(column)) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            if (column == reasonColumn) {
                item->setToolTip(cells[column]);
            }
            items << item;
        }
        model_->appendRow(items);
    }
    // The columns fit what is shown now, not what was shown when the dialog opened.
    ui_->tvRegister->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    if (!isVisible()) {
        FitWidthToColumns();
    }
    ui_->lCount->setText(QStringLiteral("Записей: %1").arg(rows_.size()));
    ui_->btnExport->setEnabled(!rows_.empty());
    ui_->tvRegister->scrollToBottom();
}

// Opened, the dialog is as wide as its columns need, as far as the screen has room: the failure's
// text, last on screen, must not start beyond the right edge.
void TRegisterDialog::FitWidthToColumns() {
    auto* view = ui_->tvRegister;
    const int columns = view->horizontalHeader()->length();
    const int needed =
        columns + view->verticalHeader()->width() + 2 * view->frameWidth() +
        view->verticalScrollBar()->sizeHint().width() +
        (layout() ? layout()->contentsMargins().left() + layout()->contentsMargins().right() : 0);
    int room = needed;
    if (const auto* screen = this->screen()) {
        room = std::min(needed, screen->availableGeometry().width());
    }
    if (room > width()) {
        resize(room, height());
    }
}

bool TRegisterDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == ui_->dtFrom &&
        ui_->dtFrom->date() == ui_->dtFrom->minimumDate()) {
        const auto text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() == 1 && text.front().isDigit()) {
            ui_->dtFrom->setDate(QDate::currentDate());
            ui_->dtFrom->setSelectedSection(QDateTimeEdit::DaySection);
        }
    }
    if (event->type() == QEvent::Show && watched == ui_->dtFrom->calendarWidget() &&
        ui_->dtFrom->date() == ui_->dtFrom->minimumDate()) {
        QDate first = QDate::currentDate();
        if (!rows_.empty()) {
            first = std::min(first, rows_.front().timeUtc.toLocalTime().date());
        }
        ui_->dtFrom->calendarWidget()->setCurrentPage(first.year(), first.month());
    }
    return QDialog::eventFilter(watched, event);
}

void TRegisterDialog::ExportTo(const QString& path, CsvForm form) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(RegisterCsv(rows_, form)) < 0 ||
        !file.commit()) {
        throw Error(QStringLiteral("Не удается сохранить файл %1: %2")
                        .arg(path, file.errorString())
                        .toStdString());
    }
}

void TRegisterDialog::btnExportClick() {
    const auto [path, form] = chooseFile_(this);
    if (path.isEmpty()) {
        return;
    }
    ExportTo(path, form);
    messages_.Inform(this, QStringLiteral("Записей сохранено: %1.\r\nФайл: %2")
                               .arg(rows_.size())
                               .arg(QDir::toNativeSeparators(path)));
}

}  // namespace velmora
