#pragma once

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardRead.h"
#include "CardType.h"
#include "TakeReadCode.h"

class QLineEdit;
class QLabel;
class QTimer;
class Ui_TMainWindow;

namespace velmora {

class BackgroundDevice;
class CardRegister;
class HandlerQueue;
class OperatorMessages;
class ReaderDevice;
class SoundOutput;
class TrainingMode;

// The operator's whole workspace: card-type selector, write panel, read panel, counters, menu.
// The logic lives below it (settings, reader set-up, code entry); the window wires and fills.
class TMainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // What the window works with; the program passes the real library, boxes and audio.
    struct Services {
        ReaderDevice& device;
        OperatorMessages& messages;
        SoundOutput& sound;
        CardRegister& cardRegister;
        std::filesystem::path programFile;
        // The way in and out of training on the training reader; none: the window offers none.
        TrainingMode* training = nullptr;
    };

    explicit TMainWindow(Services services, QWidget* parent = nullptr);
    ~TMainWindow() override;

    // Window fields.
    std::array<std::filesystem::path, 4> SoundFiles;
    std::uint8_t Capabilities = 0;
    // The reader's name from its capability answer, for About; empty when it gave none.
    QString ReaderModel;
    QString ReaderFirmware;
    RawCode LastReadCode;
    TCardType ShownCardType = ctNone;
    std::int32_t GoodWrites = 0;
    std::int32_t FailedWrites = 0;
    QTimer* Timer = nullptr;

    // Reader set-up.
    void InitReader();
    void FillCardTypes();

    // Code entry.
    TCardType SelectedCardType() const;
    void RefreshCodePanel();
    void SetupEntryField(QLineEdit* edit, bool enabled, int maxLength, const QString& text);
    void StoreEnteredCode();
    void ShowWarning(const QString& text);

    // Reading and polling. `anyFormat`: the card is found whatever its format, not only read as
    // the selected type.
    RawCode ReadCard(bool anyFormat = false);
    RawCode ReadCardOf(TCardType type, bool anyFormat);
    void ShowReadCode(const CardCode& code);
    void ShowReadError(const QString& text);
    void ShowReadOk();
    void TimerTimer();

    // Writing.
    void btnWriteClick();
    // The write button's handler: btnWriteClick once per press, however often it is clicked.
    void WriteOnce();
    void ShowWriteError(const QString& text);
    void ShowWriteOk();

    // The status bar's note, whole however long: what stays true after a write, or why nothing
    // can be done.
    void ShowNotice(const QString& text);
    QString Notice() const;

    // Sound cues: 0 read, 1 write, 2 error, 3 attention.
    void PlaySound(std::uint8_t id);

    // Handlers; each runs its body through the window's guard when Qt calls it.
    void FormCreate();
    void FormClose();
    void cbTypeChange();
    void mnExitClick();
    void mnParamsClick();
    void mnLockClick();
    void mnIdentifyClick();
    // Puts the card the read panel shows into the write fields, so that Записать copies it.
    void mnTakeReadClick();
    void mnAboutClick();
    void mnRegisterClick();
    // Into training on the training reader, or out of it, after the operator's yes.
    void mnTrainingClick();
    void btnResetClick();
    void ApplyLock(bool value);
    // After an issued card whose next number could not be stored: stores it now, when the entry
    // fields still show the card's code. False while the settings file still cannot be written.
    bool StoreOwedStep();

    // Runs a handler body: no exception ever leaves it.
    void Guarded(const std::function<void()>& body) noexcept;
    // Runs an operator's handler through the guard, once no other handler or exchange is under
    // way.
    void Handle(void (TMainWindow::*handler)());

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void WireHandlers();
    void SelectStoredCardType();
    void ShowStoredTypeNotOffered();
    void ShowSettingsProblems();
    void SetEntryEnabled(QLineEdit* edit, bool enabled);
    void ArmTimer();
    // After the settings changed under the window: the reader set up again, the selector, timer
    // and code panel as the settings now say.
    void ApplySettings();
    // The menu item and the status bar as training is.
    void ShowTraining();
    void RestartTimer();

    Services services_;
    // Every exchange of the window goes through it, so that the window paints while it waits.
    std::unique_ptr<BackgroundDevice> device_;
    std::unique_ptr<HandlerQueue> handlers_;
    bool centred_ = false;
    std::unique_ptr<Ui_TMainWindow> ui_;
    // The card the read panel shows, when its type is one of ours.
    std::optional<CardOnReader> shownRead_;
    // The card last taken into the write fields: a write of exactly that code is a copy of it.
    std::optional<CardOnReader> taken_;
    QLabel* statusText_ = nullptr;
    QLabel* trainingText_ = nullptr;
    // The counters since start of the other mode (training or not), kept while this one runs.
    std::int32_t otherGoodWrites_ = 0;
    std::int32_t otherFailedWrites_ = 0;
    // An issued card whose type's number could not step on (the settings file could not be
    // written): the type and the card's number.
    struct OwedStep {
        TCardType type = ctNone;
        std::uint16_t number = 0;
    };
    std::optional<OwedStep> owedStep_;
};

}  // namespace velmora
