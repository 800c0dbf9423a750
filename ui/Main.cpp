#include "Main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <variant>

#include "BackgroundDevice.h"
#include "CardRead.h"
#include "CardRegister.h"
#include "CardTypeFormat.h"
#include "CodeEntry.h"
#include "Data.h"
#include "Errors.h"
#include "HandlerGuard.h"
#include "HandlerQueue.h"
#include "IssueCard.h"
#include "OperatorMessages.h"
#include "ProgramPath.h"
#include "ReaderDevice.h"
#include "ReaderSetup.h"
#include "RegisterDialog.h"
#include "ResultLine.h"
#include "ResultText.h"
#include "ScopeExit.h"
#include "Setup.h"
#include "SoundOutput.h"
#include "TrainingMode.h"
#include "Version.h"
#include "ui_Main.h"

namespace velmora {
namespace {

constexpr const char* kSoundFileNames[] = {"READ.WAV", "WRITE.WAV", "ERROR.WAV", "ATTENTION.WAV"};
// How many characters the operator may type into an entry field; the field itself may show more.
constexpr const char* kTypingLimit = "typingLimit";

constexpr char kBackspaceKey = 8;
// The status bar's least height: one line of text.
constexpr int kStatusHeight = 19;

int TypingLimit(const QLineEdit& edit) {
    const auto limit = edit.property(kTypingLimit);
    return limit.isValid() ? limit.toInt() : edit.maxLength();
}

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

void SetBackground(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    auto palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

}  // namespace

void TMainWindow::Guarded(const std::function<void()>& body) noexcept {
    RunGuarded(services_.messages, this, body);
}

void TMainWindow::Handle(void (TMainWindow::*handler)()) {
    handlers_->RunInput([this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
}

TMainWindow::TMainWindow(Services services, QWidget* parent)
    : QMainWindow(parent),
      services_(std::move(services)),
      device_(std::make_unique<BackgroundDevice>(services_.device)),
      handlers_(std::make_unique<HandlerQueue>(*device_, *this)),
      ui_(std::make_unique<Ui_TMainWindow>()) {
    ui_->setupUi(this);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    setFont(font);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    ui_->centralwidget->setFixedSize(366, 245);
    ui_->Status->setSizeGripEnabled(false);
    // The status bar's own message is one line, cut at the window's edge; what it must say (the
    // card that may carry a code, why the reader refused) is read whole, so it is a label that
    // wraps, and the window grows to show it.
    statusText_ = new QLabel(ui_->Status);
    statusText_->setObjectName(QStringLiteral("StatusText"));
    statusText_->setWordWrap(true);
    statusText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ui_->Status->addWidget(statusText_, 1);
    trainingText_ = new QLabel(ui_->Status);
    trainingText_->setObjectName(QStringLiteral("TrainingText"));
    trainingText_->setVisible(false);
    ui_->Status->addPermanentWidget(trainingText_);
    ShowNotice({});
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Read-only fields take the button-face colour, as they are not for typing into.
    for (auto* edit : {ui_->eCntAll, ui_->eCntOk, ui_->eCntErr, ui_->eRType, ui_->eRF1, ui_->eRF2,
                       ui_->eRF3, ui_->eRF, ui_->eRNum}) {
        SetBackground(edit, QPalette::Base, palette().color(QPalette::Button));
    }
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(3000);

    WireHandlers();
    Guarded([this] { FormCreate(); });
}

TMainWindow::~TMainWindow() = default;

void TMainWindow::WireHandlers() {
    connect(ui_->cbType, &QComboBox::activated, this,
            [this] { Handle(&TMainWindow::cbTypeChange); });
    connect(ui_->mnExit, &QAction::triggered, this, [this] { Handle(&TMainWindow::mnExitClick); });
    connect(ui_->mnParams, &QAction::triggered, this,
            [this] { Handle(&TMainWindow::mnParamsClick); });
    connect(ui_->mnLock, &QAction::triggered, this, [this] { Handle(&TMainWindow::mnLockClick); });
    connect(ui_->mnIdentify, &QAction::triggered, this,
            [this] { Handle(&TMainWindow::mnIdentifyClick); });
    connect(ui_->mnTakeRead, &QAction::triggered, this,
            [this] { Handle(&TMainWindow::mnTakeReadClick); });
    connect(ui_->mnRegister, &QAction::triggered, this,
            [this] { Handle(&TMainWindow::mnRegisterClick); });
    connect(ui_->mnTraining, &QAction::triggered, this,
            [this] { Handle(&TMainWindow::mnTrainingClick); });
    connect(ui_->mnAbout, &QAction::triggered, this,
            [this] { Handle(&TMainWindow::mnAboutClick); });
    connect(Timer, &QTimer::timeout, this,
            [this] { handlers_->RunPoll([this] { Guarded([this] { TimerTimer(); }); }); });
    connect(ui_->btnWrite, &QPushButton::clicked, this, &TMainWindow::WriteOnce);
    connect(ui_->btnReset, &QPushButton::clicked, this,
            [this] { Handle(&TMainWindow::btnResetClick); });
    for (auto* edit : {ui_->eF1, ui_->eF2, ui_->eF3, ui_->eF, ui_->eNum}) {
        edit->installEventFilter(this);
    }
    for (auto* button : {ui_->btnWrite, ui_->btnReset}) {
        button->installEventFilter(this);
    }
}

void TMainWindow::FormCreate() {
    ShownCardType = ctNone;
    const auto folder = services_.programFile.parent_path();
    for (std::size_t id = 0; id < SoundFiles.size(); ++id) {
        SoundFiles[id] = folder / kSoundFileNames[id];
    }
    ui_->lReadRez->setText(QStringLiteral("Чтения не производилось."));
    ui_->lWriteRez->setText(QStringLiteral("Записи не производилось."));
    ShowTraining();
    InitReader();
    ShowSettingsProblems();
    FillCardTypes();
    SelectStoredCardType();
    cbTypeChange();
    ShowStoredTypeNotOffered();
    ApplyLock(AppData->Locked());
    ui_->mnIdentify->setChecked(AppData->IdentifyFormat());
    ArmTimer();
    // The day's first Return writes a card, as the form's default button always did: the focus
    // starts in the number field, not on the selector (where Return never writes).
    if (SelectedCardType() != ctNone && ui_->eNum->isEnabled()) {
        ui_->eNum->setFocus();
    }
}

// A reader setting the library could not take changes what the reader does (another device,
// another password): the operator learns it now, not from a write that fails later.
void TMainWindow::ShowSettingsProblems() {
    const auto& problems = AppData->Reader().operatorProblems;
    if (problems.empty()) {
        return;
    }
    QStringList lines;
    for (const auto& problem : problems) {
        lines << Text(problem);
    }
    services_.messages.Inform(this, lines.join(QStringLiteral("\n")));
}

void TMainWindow::InitReader() {
    const auto log = services_.training != nullptr
                         ? services_.training->LogFile()
                         : ProgramSiblingPath(services_.programFile, ".log");
    const auto query = SetUpReader(*device_, *AppData, log);
    Capabilities = query.capabilities;
    ReaderModel = QString::fromStdString(query.model);
    ReaderFirmware = QString::fromStdString(query.firmware);
    if (query.result != 0) {
        services_.messages.Inform(this, Text(QueryFailureText(query.result)));
    }
}

void TMainWindow::FillCardTypes() {
    // Filling the selector is no choice of the operator's: no change handler runs.
    const QSignalBlocker blocker(ui_->cbType);
    ui_->cbType->clear();
    for (const auto type : CardTypesFor(Capabilities)) {
        ui_->cbType->addItem(QString::fromLatin1(CardTypeCaption(type)), QVariant(int{type}));
    }
    ui_->cbType->setCurrentIndex(-1);
}

void TMainWindow::SelectStoredCardType() {
    const QSignalBlocker blocker(ui_->cbType);
    ui_->cbType->setCurrentIndex(ui_->cbType->findData(QVariant(int{AppData->CurrentCardType()})));
}

void TMainWindow::ShowNotice(const QString& text) {
    int width =
        ui_->centralwidget->width() - 2 * ui_->Status->layout()->contentsMargins().left() - 8;
    if (!trainingText_->isHidden()) {
        width -= trainingText_->sizeHint().width() + ui_->Status->layout()->spacing();
    }
    // Room for three lines always: the window keeps its height for every notice that takes no
    // more (each of the refusals does).
    statusText_->setText(QStringLiteral("Щ\nЩ\nЩ"));
    const int roomy = std::max(kStatusHeight, statusText_->heightForWidth(width) + 4);
    statusText_->setText(text);
    statusText_->setToolTip(text);
    const int height =
        text.isEmpty() ? roomy : std::max(roomy, statusText_->heightForWidth(width) + 4);
    ui_->Status->setFixedHeight(height);
}

QString TMainWindow::Notice() const {
    return statusText_->text();
}

void TMainWindow::ShowStoredTypeNotOffered() {
    const auto stored = AppData->CurrentCardType();
    if (ui_->cbType->count() == 0) {
        ShowNotice(
            QStringLiteral("Подключенный считыватель не работает ни с одним типом карт: "
                           "проверьте считыватель и его подключение, затем откройте "
                           "Настройка → Параметры и нажмите OK."));
        return;
    }
    if (SelectedCardType() == ctNone && IsCardType(stored)) {
        ShowNotice(QStringLiteral("Подключенный считыватель не работает с картами %1: выберите "
                                  "другой тип карты.")
                       .arg(QString::fromLatin1(CardTypeCaption(stored))));
    }
}

void TMainWindow::ArmTimer() {
    // A QTimer with interval 0 would fire all the time; here 0 (or less) means no polling.
    const auto interval = AppData->ReadInterval();
    if (interval > 0) {
        Timer->start(interval);
    } else {
        Timer->stop();
    }
}

void TMainWindow::RestartTimer() {
    // Starting afresh gives the next poll a full interval after this one ended.
    if (Timer->interval() > 0) {
        Timer->start();
    }
}

RawCode TMainWindow::ReadCard(bool anyFormat) {
    return ReadCardOf(SelectedCardType(), anyFormat);
}

RawCode TMainWindow::ReadCardOf(TCardType type, bool anyFormat) {
    const auto outcome = anyFormat ? ReadAnyCardCode(*device_, type) : ReadCardCode(*device_, type);
    const bool hid = outcome.family == transponder::Family::Hid;
    switch (outcome.kind) {
        case ReadOutcome::Kind::NoExchange:
            return {};
        case ReadOutcome::Kind::Failed:
            ShowReadError(Text(ResultText(outcome.result)));
            return {};
        case ReadOutcome::Kind::WrongLength:
            if (!hid) {
                ui_->eRType->setText(QStringLiteral("N/A"));
            }
            ShowReadError(QStringLiteral("Неверная длина кода карты."));
            return {};
        case ReadOutcome::Kind::Read:
            break;
    }
    const auto& bits = outcome.answer.bits;
    if (AppData->IdentifyFormat()) {
        ui_->eRType->setText(Text(FoundTypeText(outcome)));
    } else {
        ui_->eRType->setText(bits ? QString::number(*bits) : QStringLiteral("N/A"));
    }
    ShowReadCode(outcome.answer.code);
    ShowReadOk();
    const auto found = ReadCardType(outcome);
    shownRead_ = found ? std::optional<CardOnReader>({*found, outcome.answer.code}) : std::nullopt;
    return outcome.raw;
}

void TMainWindow::ShowReadCode(const CardCode& code) {
    const auto texts = FormatReadCode(code);
    ui_->eRF1->setText(Text(texts.f1));
    ui_->eRF2->setText(Text(texts.f2));
    ui_->eRF3->setText(Text(texts.f3));
    ui_->eRF->setText(Text(texts.facility));
    ui_->eRNum->setText(Text(texts.number));
}

void TMainWindow::ShowReadError(const QString& text) {
    ShowResultLine(*ui_->lReadRez, text, ResultTone::Bad);
}

void TMainWindow::ShowReadOk() {
    ShowResultLine(*ui_->lReadRez, QStringLiteral("Считана карта"), ResultTone::Good);
}

void TMainWindow::TimerTimer() {
    Timer->stop();
    const ScopeExit rearm([this] { RestartTimer(); });
    const BackgroundDevice::PollScope poll(*device_);
    const auto code = ReadCard(AppData->IdentifyFormat());
    if (!code.empty() && code != LastReadCode) {
        // Kept before the cue, so that a cue that cannot play does not come back for the same card.
        LastReadCode = code;
        PlaySound(0);
    }
}

TCardType TMainWindow::SelectedCardType() const {
    const int index = ui_->cbType->currentIndex();
    if (index < 0) {
        return ctNone;
    }
    return static_cast<TCardType>(ui_->cbType->itemData(index).toInt());
}

void TMainWindow::SetupEntryField(QLineEdit* edit, bool enabled, int maxLength,
                                  const QString& text) {
    // A line edit cuts text set from code to its maximum length. A stored value with more digits
    // than the field takes while typing must still show whole, or closing the window would store
    // the cut value; the range test then refuses it.
    edit->setProperty(kTypingLimit, maxLength);
    edit->setMaxLength(std::max(maxLength, static_cast<int>(text.size())));
    edit->setText(text);
    SetEntryEnabled(edit, enabled);
}

void TMainWindow::SetEntryEnabled(QLineEdit* edit, bool enabled) {
    // A field closed for entry takes the button-face colour, an open one the window colour.
    edit->setEnabled(enabled);
    SetBackground(edit, QPalette::Base,
                  palette().color(enabled ? QPalette::Base : QPalette::Button));
}

void TMainWindow::RefreshCodePanel() {
    const auto format = AppData->FacilityFormat();
    const auto panel = CodePanelFor(SelectedCardType(), *AppData);
    ui_->Label1->setText(Text(panel.facilityCaption));

    const bool hex = format == kHexFacilityFormat;
    const bool decimal = format == kDecimalFacilityFormat;
    ui_->eF->setVisible(decimal);
    for (auto* edit : {ui_->eF1, ui_->eF2, ui_->eF3}) {
        edit->setVisible(hex);
    }
    ui_->eRF->setVisible(decimal);
    for (auto* edit : {ui_->eRF1, ui_->eRF2, ui_->eRF3}) {
        edit->setVisible(hex);
    }

    SetEntryEnabled(ui_->eF, panel.decimalEnabled);
    ui_->eF->setText(Text(panel.decimalText));

    const auto setUp = [this](QLineEdit* edit, const FieldSetup& field) {
        SetupEntryField(edit, field.enabled, field.maxLength, Text(field.text));
    };
    setUp(ui_->eF1, panel.f1);
    setUp(ui_->eF2, panel.f2);
    setUp(ui_->eF3, panel.f3);
    setUp(ui_->eNum, panel.number);

    ui_->eCntAll->setText(QString::number(AppData->CountOk()));
    ui_->eCntOk->setText(QString::number(GoodWrites));
    ui_->eCntErr->setText(QString::number(FailedWrites));
}

void TMainWindow::StoreEnteredCode() {
    if (ShownCardType == ctNone) {
        return;
    }
    EnteredTexts texts;
    texts.f1Enabled = ui_->eF1->isEnabled();
    texts.f2Enabled = ui_->eF2->isEnabled();
    texts.f3Enabled = ui_->eF3->isEnabled();
    texts.f1 = ui_->eF1->text().toStdString();
    texts.f2 = ui_->eF2->text().toStdString();
    texts.f3 = ui_->eF3->text().toStdString();
    texts.decimal = ui_->eF->text().toStdString();
    texts.number = ui_->eNum->text().toStdString();

    const auto verdict = ValidateEntry(ShownCardType, AppData->FacilityFormat(), texts);
    if (const auto* warning = std::get_if<std::string>(&verdict)) {
        ShowWarning(Text(*warning));
        throw SilentAbort();
    }
    StoreCode(*AppData, ShownCardType, std::get<CardCode>(verdict));
}

void TMainWindow::ShowWarning(const QString& text) {
    // An attention cue that cannot sound ends the caller here: its error box comes instead of the
    // warning, and where the caller ignores every failure (closing), nothing is shown.
    PlaySound(3);
    services_.messages.Warn(this, text);
}

void TMainWindow::PlaySound(std::uint8_t id) {
    services_.sound.Stop();
    if (id >= SoundFiles.size()) {
        throw Error("Invalid sound ID");
    }
    CheckWavFile(SoundFiles[id]);
    services_.sound.Play(SoundFiles[id]);
}

void TMainWindow::cbTypeChange() {
    if (ShownCardType != ctNone) {
        StoreEnteredCode();
    }
    RefreshCodePanel();
    // A stored type the connected reader does not offer stays stored: with the next reader, or
    // the same one updated, it is the operator's type again. It is written all the same, so that
    // the settings file is there from the first start (the file, not memory, says whether it
    // already holds the value).
    const auto selected = SelectedCardType();
    AppData->SetCurrentCardType(selected != ctNone ? selected : AppData->CurrentCardType());
    if (selected != ctNone) {
        ShowNotice({});
    }
    ShownCardType = selected;
}

void TMainWindow::ApplyLock(bool value) {
    ui_->mnLock->setChecked(value);
    ui_->cbType->setEnabled(!value);
    for (auto* edit : {ui_->eF1, ui_->eF2, ui_->eF3, ui_->eF, ui_->eNum}) {
        edit->setReadOnly(value);
    }
}

void TMainWindow::mnLockClick() {
    // The menu ticks itself on a click; it must show the stored state whatever happens next.
    const ScopeExit resync([this] { ui_->mnLock->setChecked(AppData->Locked()); });
    AppData->SetLocked(!AppData->Locked());
    ApplyLock(AppData->Locked());
}

void TMainWindow::mnIdentifyClick() {
    const ScopeExit resync([this] { ui_->mnIdentify->setChecked(AppData->IdentifyFormat()); });
    AppData->SetIdentifyFormat(!AppData->IdentifyFormat());
}

void TMainWindow::mnTakeReadClick() {
    const auto verdict =
        TakeReadCode(shownRead_, SelectedCardType(), AppData->Locked(), CardTypesFor(Capabilities));
    if (!verdict.take) {
        ShowWarning(Text(verdict.refusal));
        throw SilentAbort();
    }
    const auto card = *verdict.take;
    // What the operator leaves in the fields is kept, as when choosing another type.
    if (ShownCardType != ctNone) {
        StoreEnteredCode();
    }
    StoreCode(*AppData, card.type, card.code);
    AppData->SetCurrentCardType(card.type);
    {
        const QSignalBlocker blocker(ui_->cbType);
        ui_->cbType->setCurrentIndex(ui_->cbType->findData(QVariant(int{card.type})));
    }
    ShownCardType = card.type;
    ShowNotice({});
    RefreshCodePanel();
    taken_ = card;
}

void TMainWindow::btnResetClick() {
    AppData->SetCountOk(0);
    GoodWrites = 0;
    FailedWrites = 0;
    RefreshCodePanel();
}

void TMainWindow::mnParamsClick() {
    TSetupDialog dialog(services_.messages, this);
    try {
        StoreEnteredCode();
    } catch (...) {
        // A refused entry has shown its warning already; the settings open all the same.
    }
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The new port, time-outs, interval and facility format take effect at once.
    ApplySettings();
}

void TMainWindow::ApplySettings() {
    InitReader();
    FillCardTypes();
    SelectStoredCardType();
    ShownCardType = SelectedCardType();
    ArmTimer();
    RefreshCodePanel();
    ShowStoredTypeNotOffered();
}

void TMainWindow::ShowTraining() {
    const bool training = services_.training != nullptr && services_.training->Active();
    ui_->mnTraining->setVisible(services_.training != nullptr);
    ui_->mnTraining->setChecked(training);
    trainingText_->setText(training ? TrainingMode::StatusText() : QString());
    trainingText_->setToolTip(training ? TrainingMode::StatusToolTip() : QString());
    trainingText_->setVisible(training);
}

void TMainWindow::mnTrainingClick() {
    // The menu ticks itself on a click; it must show what is in force whatever happens next.
    const ScopeExit resync([this] { ShowTraining(); });
    if (services_.training == nullptr) {
        return;
    }
    auto& training = *services_.training;
    const bool leaving = training.Active();
    if (!services_.messages.Ask(
            this, leaving ? TrainingMode::LeaveQuestion() : TrainingMode::EnterQuestion())) {
        return;
    }
    try {
        StoreEnteredCode();
    } catch (...) {
        // A refused entry has shown its warning already; it is not kept, as on closing.
    }
    if (leaving) {
        training.Leave();
    } else {
        training.Enter();
    }
    // Another settings store, another register and another reader: nothing the window shows of
    // the one before holds now.
    std::swap(GoodWrites, otherGoodWrites_);
    std::swap(FailedWrites, otherFailedWrites_);
    LastReadCode.clear();
    shownRead_.reset();
    taken_.reset();
    ClearResultLine(*ui_->lReadRez, QStringLiteral("Чтения не производилось."));
    ClearResultLine(*ui_->lWriteRez, QStringLiteral("Записи не производилось."));
    for (auto* edit : {ui_->eRType, ui_->eRF1, ui_->eRF2, ui_->eRF3, ui_->eRF, ui_->eRNum}) {
        edit->clear();
    }
    ShowNotice({});
    ShowTraining();
    ApplySettings();
    ApplyLock(AppData->Locked());
    ui_->mnIdentify->setChecked(AppData->IdentifyFormat());
}

// One press, one card. While the write waits on the reader, whatever the operator does waits in
// the window system's queue: a double click's second click, an impatient Return. That queue is
// handled before the button takes a click again, so all of it lands on a disabled button and is
// dropped. A press during a poll ends the poll's read early; the write follows it at once.
void TMainWindow::WriteOnce() {
    if (!ui_->btnWrite->isEnabled()) {
        return;
    }
    ui_->btnWrite->setEnabled(false);
    device_->StopPoll();
    handlers_->RunInput([this] {
        Guarded([this] { btnWriteClick(); });
        // What the operator did during the write, held back until now; polls and the handlers
        // it starts wait their turn.
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers |
                                        QEventLoop::X11ExcludeTimers);
        QTimer::singleShot(0, this, [this] { ui_->btnWrite->setEnabled(true); });
    });
}

void TMainWindow::btnWriteClick() {
    const auto type = SelectedCardType();
    if (type == ctNone) {
        // There is nothing to write and no command to write it with.
        ShowWarning(QStringLiteral("Не задан тип карты."));
        throw SilentAbort();
    }
    if (!StoreOwedStep()) {
        // The card just issued still has its number here: writing it again would issue the code
        // twice.
        ShowWarning(
            QStringLiteral(
                "Номер следующей карты все еще не сохранен: файл настроек %1 недоступен для "
                "записи. "
                "Освободите место на диске или разрешите запись в этот файл и нажмите «Записать» "
                "снова.")
                .arg(QString::fromStdString(AppData->IniFileName().string())));
        throw SilentAbort();
    }
    StoreEnteredCode();
    const CardCode code{AppData->GetFacility(type, 1), AppData->GetFacility(type, 2),
                        AppData->GetFacility(type, 3), AppData->GetNumber(type)};

    IssuingSeams seams{
        *device_, services_.cardRegister,
        [this](const QString& question) { return services_.messages.Ask(this, question); },
        // The type this write began with, whatever the selector shows by now.
        [this, type] { return ReadCardOf(type, false); }, AppData->IdentifyFormat()};
    ShowNotice({});
    const bool copy = taken_ && *taken_ == CardOnReader{type, code};
    services_.cardRegister.SetBlankChip(
        QString::fromStdString(ProgrammedChip(AppData->Reader(), AppData->CardFlag())));
    const auto outcome = IssueCard(seams, type, code, AppData->CardFlag(), copy);
    ShowNotice(outcome.notice);
    switch (outcome.kind) {
        case IssueOutcome::Kind::Declined:
            // The operator chose not to write the code once more: the last card's green line
            // must not stand for this one.
            ShowResultLine(*ui_->lWriteRez, QStringLiteral("Запись отменена: карта не записана."),
                           ResultTone::Plain);
            throw SilentAbort();
        case IssueOutcome::Kind::Failed:
        case IssueOutcome::Kind::Unverified:
            ShowWriteError(outcome.line);
            PlaySound(2);
            if (!outcome.afterCue.isEmpty()) {
                throw Error(outcome.afterCue.toStdString());
            }
            throw SilentAbort();
        case IssueOutcome::Kind::NotRecorded:
            ShowResultLine(*ui_->lWriteRez, outcome.line, ResultTone::Bad);
            try {
                PlaySound(2);
            } catch (...) {
                // The register's failure is the one the operator must read.
            }
            throw Error(outcome.afterCue.toStdString());
        case IssueOutcome::Kind::Issued:
            break;
    }

    ShowWriteOk();
    // The card carries this number now. A write cue that cannot sound must not keep the number
    // from stepping on, or the next card would get the same code; its failure comes afterwards.
    std::exception_ptr cueFailure;
    try {
        PlaySound(1);
    } catch (...) {
        cueFailure = std::current_exception();
    }
    if (outcome.atMaximum) {
        ShowWarning(MaximumNumberWarning());
    } else {
        ++GoodWrites;
        try {
            StepNumberOn(*AppData, type);
        } catch (const Error&) {
            // The card is issued and in the register; only its step-on is missing. It is kept
            // until the file can be written, so that the next press writes the next number.
            owedStep_ = OwedStep{type, code.number};
            RefreshCodePanel();
            ShowNotice(
                QStringLiteral("Карта записана и внесена в журнал, но номер следующей карты не "
                               "сохранен: файл настроек %1 недоступен для записи (нет места на "
                               "диске или нет прав на запись). Освободите место или разрешите "
                               "запись: следующее нажатие «Записать» сохранит номер и запишет "
                               "следующую карту.")
                    .arg(QString::fromStdString(AppData->IniFileName().string())));
            throw;
        }
        RefreshCodePanel();
    }
    if (cueFailure) {
        std::rethrow_exception(cueFailure);
    }
}

bool TMainWindow::StoreOwedStep() {
    if (!owedStep_) {
        return true;
    }
    const auto owed = *owedStep_;
    // A number the operator typed over the card's own is the operator's choice: nothing is owed.
    if (ShownCardType != owed.type || AppData->GetNumber(owed.type) != owed.number ||
        ui_->eNum->text() != QString::number(owed.number)) {
        owedStep_.reset();
        return true;
    }
    try {
        StepNumberOn(*AppData, owed.type);
    } catch (const Error&) {
        return false;
    }
    owedStep_.reset();
    ShowNotice({});
    RefreshCodePanel();
    return true;
}

void TMainWindow::ShowWriteError(const QString& text) {
    ShowResultLine(*ui_->lWriteRez, text, ResultTone::Bad);
    ++FailedWrites;
    RefreshCodePanel();
}

void TMainWindow::ShowWriteOk() {
    ShowResultLine(*ui_->lWriteRez, QStringLiteral("Карта записана успешно"), ResultTone::Good);
}

void TMainWindow::mnAboutClick() {
    auto text = QStringLiteral("Velmora %1 — запись и чтение карт доступа. Команда Velmora, 2026.")
                    .arg(QStringLiteral(VELMORA_VERSION));
    if (!ReaderModel.isEmpty()) {
        text += QStringLiteral("\nСчитыватель: %1").arg(ReaderModel);
        if (!ReaderFirmware.isEmpty()) {
            text += QStringLiteral(", прошивка %1").arg(ReaderFirmware);
        }
        text += QLatin1Char('.');
    }
    if (services_.training != nullptr && services_.training->Active()) {
        text += QLatin1Char('\n') + services_.training->AboutText();
    }
    services_.messages.Inform(this, text);
}

void TMainWindow::mnRegisterClick() {
    TRegisterDialog dialog(services_.cardRegister, services_.messages, this);
    dialog.Refresh();
    dialog.exec();
}

void TMainWindow::mnExitClick() {
    close();
}

void TMainWindow::FormClose() {
    // Closing never fails: a step-on that still cannot be stored is lost with the program, and the
    // register then asks before the card's code is written again.
    StoreOwedStep();
    try {
        StoreEnteredCode();
    } catch (...) {
        // Closing never fails: a refused entry is dropped after its warning.
    }
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    // Closing waits for the handler or exchange under way, as every handler does.
    if (device_->Waiting()) {
        event->ignore();
        handlers_->RunInput([this] { close(); });
        return;
    }
    Guarded([this] { FormClose(); });
    event->accept();
}

void TMainWindow::showEvent(QShowEvent* event) {
    // Centred on the screen when first shown; where the operator moves it afterwards is theirs.
    if (!centred_) {
        centred_ = true;
        if (const auto* screen = this->screen()) {
            move(screen->availableGeometry().center() - frameGeometry().center() + pos());
        }
    }
    QMainWindow::showEvent(event);
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A double click is one press, however quickly the first write ended: its second click
    // would write the next code onto the same card.
    if (watched == ui_->btnWrite && event->type() == QEvent::MouseButtonDblClick) {
        return true;
    }
    if (event->type() != QEvent::KeyPress) {
        return QMainWindow::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (auto* button = qobject_cast<QPushButton*>(watched)) {
        // Return presses the focused button, as on every desktop, at once: an animated click
        // would hold every keyboard-issued card back by its animation.
        if (enter && button->isEnabled()) {
            button->click();
            return true;
        }
        return false;
    }
    // From the fields the code is typed into, Return writes the card. Nowhere else: the card-type
    // selector above all, where Return follows a choice made with the arrow keys, or closes the
    // list, must never write a card.
    if (enter) {
        if (ui_->btnWrite->isEnabled()) {
            ui_->btnWrite->click();
        }
        return true;
    }
    switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
            return false;
        default:
            break;
    }
    const auto typed = key->text();
    if (typed.size() != 1) {
        return false;  // cursor keys, Delete and the like carry no character
    }
    const bool hexField = watched == ui_->eF1 || watched == ui_->eF2 || watched == ui_->eF3;
    const char16_t unit = typed.at(0).unicode();
    const char character = unit < 0x80 ? static_cast<char>(unit) : '\0';
    const char passed = character == '\0' ? '\0'
                        : hexField        ? FilterHexKey(character)
                                          : FilterDigitKey(character);
    if (passed == '\0') {
        return true;
    }
    auto* edit = static_cast<QLineEdit*>(watched);
    if (passed != kBackspaceKey &&
        edit->text().size() - edit->selectedText().size() >= TypingLimit(*edit)) {
        return true;
    }
    if (passed != character) {
        if (!edit->isReadOnly()) {
            edit->insert(QString(QChar(passed)));
        }
        return true;
    }
    return false;
}
}  // namespace velmora
