#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <optional>

#include "Data.h"
#include "Errors.h"
#include "Fakes.h"
#include "IniDocument.h"
#include "Main.h"
#include "RegisterDialog.h"
#include "SqlCardRegister.h"
#include "TempDir.h"
#include "Version.h"
#include "Wav.h"

using namespace velmora;
using namespace velmora::testing;

class MainWindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<AppDataScope> appData_;
    FakeDevice device_;
    FakeMessages messages_;
    FakeSound sound_;
    std::unique_ptr<SqlCardRegister> cardRegister_;
    std::unique_ptr<TMainWindow> window_;

    std::filesystem::path Ini() const { return *dir_ / "velmora.ini"; }

    // Starts the program on the given INI text, as it would start from its folder.
    TMainWindow& Start(const std::string& ini = {}) {
        if (!ini.empty()) {
            WriteText(Ini(), ini);
        }
        appData_ = std::make_unique<AppDataScope>(Ini());
        cardRegister_ = std::make_unique<SqlCardRegister>(
            RegisterSourceFor(*AppData, *dir_ / "velmora"), Station{"desk-1", "operator"});
        window_ = std::make_unique<TMainWindow>(
            TMainWindow::Services{device_, messages_, sound_, *cardRegister_, *dir_ / "velmora"});
        return *window_;
    }

    template <typename T>
    T* W(const char* name) const {
        auto* widget = window_->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) {
            qFatal("no control %s", name);
        }
        return widget;
    }

    std::optional<std::string> Stored(const char* section, const char* key) const {
        return IniDocument(ReadText(Ini())).Get(section, key);
    }

    // The operator picks a selector item.
    void Choose(int index) {
        auto* box = W<QComboBox>("cbType");
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

  private slots:
    void init() {
        dir_ = std::make_unique<TempDir>();
        for (const char* name : {"READ.WAV", "WRITE.WAV", "ERROR.WAV", "ATTENTION.WAV"}) {
            QVERIFY(WriteWav(*dir_ / name));
        }
        device_ = FakeDevice{};
        messages_ = FakeMessages{};
        sound_ = FakeSound{};
    }

    void cleanup() {
        window_.reset();
        cardRegister_.reset();
        appData_.reset();
        dir_.reset();
    }

    void freshStartComesUpLockedWithNothingSelected() {
        auto& window = Start();
        QCOMPARE(SelectorItems(*window_),
                 QStringList({"EM-Marin", "HID 26", "HID 34", "HID 37", "Motorolla"}));
        QCOMPARE(W<QComboBox>("cbType")->currentIndex(), -1);
        QVERIFY(!W<QComboBox>("cbType")->isEnabled());
        QVERIFY(W<QAction>("mnLock")->isChecked());
        for (const char* name : {"eF1", "eF2", "eF3"}) {
            QCOMPARE(W<QLineEdit>(name)->text(), QString("00"));
            QVERIFY(!W<QLineEdit>(name)->isEnabled());
            QVERIFY(W<QLineEdit>(name)->isReadOnly());
        }
        QCOMPARE(W<QLineEdit>("eNum")->text(), QString("0"));
        QVERIFY(!W<QLineEdit>("eNum")->isEnabled());
        QCOMPARE(W<QLineEdit>("eF")->text(), QString("0"));
        QCOMPARE(W<QLabel>("Label1")->text(), QString("Facility-код (hex)"));
        for (const char* name : {"eCntAll", "eCntOk", "eCntErr"}) {
            QCOMPARE(W<QLineEdit>(name)->text(), QString("0"));
        }
        QCOMPARE(W<QLabel>("lReadRez")->text(), QString("Чтения не производилось."));
        QCOMPARE(W<QLabel>("lWriteRez")->text(), QString("Записи не производилось."));
        QCOMPARE(window.Timer->interval(), 3000);
        QVERIFY(window.Timer->isActive());
        QCOMPARE(window.ShownCardType, ctNone);
        QVERIFY(messages_.boxes.empty());
        // Nothing chosen: the stored type (none yet) stays, and the settings file is there from
        // the first start.
        QCOMPARE(Stored("Common", "CurrentCardType"), std::optional<std::string>("0"));

        // The library got port 1 with the default time-outs and the log beside the program.
        QCOMPARE(device_.protocolCalls, 1);
        QCOMPARE(device_.portParams.size(), size_t{1});
        QCOMPARE(int{device_.portParams[0].Port}, 1);
        QCOMPARE(device_.portParams[0].TotalTimeout, 500);
        QCOMPARE(device_.portParams[0].NextCharTimeout, 500);
        QCOMPARE(std::string(device_.logParams[0].LogFile), (*dir_ / "velmora.log").string());
        QCOMPARE(device_.lastCapacity, 40);
        QCOMPARE(window.SoundFiles[3], *dir_ / "ATTENTION.WAV");
    }

    void failedQueryShowsBoxAndOffersEveryType_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("text");
        QTest::newRow("no answer") << 255 << 0 << "Считыватель не обнаружен.";
        QTest::newRow("no text of its own") << 251 << 0 << "Неизвестный код ответа \"FB\".";
        QTest::newRow("0x55 is no success") << 0x55 << 40 << "Неизвестный код ответа \"55\".";
        QTest::newRow("answer too short") << 0 << 36 << "Невозможно разобрать ответ.";
    }

    void failedQueryShowsBoxAndOffersEveryType() {
        QFETCH(int, result);
        QFETCH(int, length);
        QFETCH(QString, text);
        device_.queryResult = static_cast<std::uint8_t>(result);
        device_.queryLength = length;
        device_.capabilityByte = 0x01;
        auto& window = Start();
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("inform"));
        QCOMPARE(messages_.boxes[0].text, "Ошибка обращения к считывателю:\r\n" + text);
        QCOMPARE(int{window.Capabilities}, 0x3F);
        QCOMPARE(SelectorItems(*window_).size(), 5);
    }

    void capabilityBitsBecomeSelectorItems_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<QStringList>("items");
        const QStringList hid = {"HID 26", "HID 34", "HID 37"};
        QTest::newRow("3F") << 0x3F
                            << QStringList{"EM-Marin", "HID 26", "HID 34", "HID 37", "Motorolla"};
        QTest::newRow("01") << 0x01 << QStringList{"EM-Marin"};
        QTest::newRow("02") << 0x02 << QStringList{"EM-Marin"};
        QTest::newRow("04") << 0x04 << hid;
        QTest::newRow("08") << 0x08 << hid;
        QTest::newRow("10") << 0x10 << QStringList{"Motorolla"};
        QTest::newRow("20") << 0x20 << QStringList{"Motorolla"};
        QTest::newRow("00") << 0x00 << QStringList{};
        QTest::newRow("C0") << 0xC0 << QStringList{};
    }

    void capabilityBitsBecomeSelectorItems() {
        QFETCH(int, bits);
        QFETCH(QStringList, items);
        device_.capabilityByte = static_cast<std::uint8_t>(bits);
        auto& window = Start("[Common]\nCurrentCardType=1\n");
        QCOMPARE(SelectorItems(*window_), items);
        QCOMPARE(int{window.Capabilities}, bits & 0x3F);
        // A stored type that is not offered selects nothing, stays stored for the next reader,
        // and the window says why nothing is selected.
        const bool emOffered = items.contains("EM-Marin");
        QCOMPARE(W<QComboBox>("cbType")->currentIndex(), emOffered ? 0 : -1);
        QCOMPARE(Stored("Common", "CurrentCardType"), std::optional<std::string>("1"));
        // With nothing offered at all there is no other type to choose.
        const auto why = items.isEmpty()
                             ? QString(
                                   "Подключенный считыватель не работает ни с одним типом карт: "
                                   "проверьте считыватель и его подключение, затем откройте "
                                   "Настройка → Параметры и нажмите OK.")
                             : QString(
                                   "Подключенный считыватель не работает с картами EM-Marin: "
                                   "выберите другой тип карты.");
        QCOMPARE(W<QLabel>("StatusText")->text(), emOffered ? QString() : why);
    }

    // Reader settings the library cannot take are told in words before the window is used.
    void badReaderSettingsAreToldAtStart() {
        Start("[Reader]\nDevice=acr122\nPassword=12345\n");
        QCOMPARE(messages_.boxes.size(), std::size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("inform"));
        const auto& text = messages_.boxes[0].text;
        QVERIFY2(text.contains("Device=acr122: такого считывателя нет"), qPrintable(text));
        QVERIFY2(text.contains("Password — не 8 шестнадцатеричных цифр"), qPrintable(text));
        QVERIFY2(!text.contains("12345"), qPrintable(text));
    }

    void storedTypeIsSelectedAndShown() {
        auto& window = Start(
            "[Common]\nCurrentCardType=4\nLocked=0\n[HID37]\nFacility1=5\nFacility2=171\n"
            "Facility3=10\nNumber=1234\n");
        QCOMPARE(W<QComboBox>("cbType")->currentText(), QString("HID 37"));
        QCOMPARE(window.ShownCardType, ctHID37);
        QCOMPARE(W<QLineEdit>("eF1")->text(), QString("5"));
        QCOMPARE(W<QLineEdit>("eF1")->maxLength(), 1);
        QCOMPARE(W<QLineEdit>("eF2")->text(), QString("AB"));
        QCOMPARE(W<QLineEdit>("eF3")->text(), QString("0A"));
        QCOMPARE(W<QLineEdit>("eNum")->text(), QString("1234"));
        QCOMPARE(W<QLineEdit>("eF")->text(), QString::number(5 * 65536 + 171 * 256 + 10));
        QVERIFY(W<QComboBox>("cbType")->isEnabled());
        QVERIFY(!W<QLineEdit>("eF1")->isReadOnly());
        QVERIFY(!W<QAction>("mnLock")->isChecked());
        // The first Return of the day writes: the focus starts in the number field.
        QCOMPARE(window.focusWidget(), W<QLineEdit>("eNum"));
    }

    void oneDigitFieldShowsTheWholeStoredByte() {
        // Only an INI edited by hand holds such a byte; closing must not store a cut value.
        auto& window = Start("[Common]\nCurrentCardType=4\nLocked=0\n[HID37]\nFacility1=16\n");
        auto* f1 = W<QLineEdit>("eF1");
        QCOMPARE(f1->text(), QString("10"));
        QTest::keyClicks(f1, "7");
        QCOMPARE(f1->text(), QString("10"));  // typing stays limited to one digit
        f1->selectAll();
        QTest::keyClicks(f1, "75");
        QCOMPARE(f1->text(), QString("7"));
        f1->setText("10");
        window.close();
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].text,
                 QString("Допустимый диапазон значений Facility от 00 00 00 до 07 FF FF."));
        QCOMPARE(Stored("HID37", "Facility1"), std::optional<std::string>("16"));
    }

    void choosingATypeStoresTheEntryAndTheType() {
        auto& window = Start("[Common]\nLocked=0\nCurrentCardType=1\n");
        W<QLineEdit>("eF1")->setText("1a");
        W<QLineEdit>("eNum")->setText("77");
        Choose(1);  // HID 26
        QCOMPARE(Stored("EM4100", "Facility1"), std::optional<std::string>("26"));
        QCOMPARE(Stored("EM4100", "Number"), std::optional<std::string>("77"));
        QCOMPARE(Stored("Common", "CurrentCardType"), std::optional<std::string>("2"));
        QCOMPARE(window.ShownCardType, ctHID26);
        QVERIFY(!W<QLineEdit>("eF1")->isEnabled());
        QVERIFY(W<QLineEdit>("eF3")->isEnabled());
        QVERIFY(messages_.boxes.empty());
    }

    void refusedEntryKeepsTheOldTypeOnChange() {
        auto& window = Start("[Common]\nLocked=0\nCurrentCardType=1\n");
        W<QLineEdit>("eF2")->setText("Z!");  // only a paste brings this in
        Choose(4);                           // Motorolla
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("warn"));
        QCOMPARE(messages_.boxes[0].text, QString("Неверное значение в поле Facility."));
        QCOMPARE(sound_.events, QStringList({"stop", "play ATTENTION.WAV"}));
        QCOMPARE(W<QComboBox>("cbType")->currentText(), QString("Motorolla"));
        QCOMPARE(W<QLineEdit>("eF2")->text(), QString("Z!"));
        QCOMPARE(window.ShownCardType, ctEM4100);
        QCOMPARE(AppData->CurrentCardType(), ctEM4100);
    }

    void lockAndUnlockWriteTheSetting() {
        Start();
        W<QAction>("mnLock")->trigger();
        QCOMPARE(Stored("Common", "Locked"), std::optional<std::string>("0"));
        QVERIFY(!W<QAction>("mnLock")->isChecked());
        QVERIFY(W<QComboBox>("cbType")->isEnabled());
        QVERIFY(!W<QLineEdit>("eNum")->isReadOnly());
        QVERIFY(W<QPushButton>("btnWrite")->isEnabled());
        W<QAction>("mnLock")->trigger();
        QCOMPARE(Stored("Common", "Locked"), std::optional<std::string>("1"));
        QVERIFY(W<QAction>("mnLock")->isChecked());
        QVERIFY(!W<QComboBox>("cbType")->isEnabled());
        QVERIFY(W<QLineEdit>("eF")->isReadOnly());
        QVERIFY(W<QPushButton>("btnWrite")->isEnabled());
    }

    void failedLockWriteShowsErrorAndKeepsState() {
        Start("[Common]\nLocked=1\n");
        std::filesystem::permissions(Ini(), std::filesystem::perms::all,
                                     std::filesystem::perm_options::remove);
        std::filesystem::permissions(Ini(), std::filesystem::perms::owner_read,
                                     std::filesystem::perm_options::add);
        W<QAction>("mnLock")->trigger();
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("error"));
        QCOMPARE(messages_.boxes[0].text,
                 QString::fromStdString("Unable to write to " + Ini().string()));
        QVERIFY(W<QAction>("mnLock")->isChecked());
        QVERIFY(!W<QComboBox>("cbType")->isEnabled());
    }

    void resetClearsAllThreeCounters() {
        auto& window = Start("[Common]\nCountOk=12\n");
        QCOMPARE(W<QLineEdit>("eCntAll")->text(), QString("12"));
        window.GoodWrites = 3;
        window.FailedWrites = 2;
        QTest::mouseClick(W<QPushButton>("btnReset"), Qt::LeftButton);
        QCOMPARE(Stored("Common", "CountOk"), std::optional<std::string>("0"));
        QCOMPARE(window.GoodWrites, 0);
        QCOMPARE(window.FailedWrites, 0);
        for (const char* name : {"eCntAll", "eCntOk", "eCntErr"}) {
            QCOMPARE(W<QLineEdit>(name)->text(), QString("0"));
        }
    }

    void closingStoresTheEntry() {
        Start("[Common]\nLocked=0\nCurrentCardType=5\n");
        W<QLineEdit>("eF2")->setText("3");
        W<QLineEdit>("eF3")->setText("ff");
        W<QLineEdit>("eNum")->setText("65535");
        W<QAction>("mnExit")->trigger();
        QVERIFY(!window_->isVisible());
        QCOMPARE(Stored("Motorolla", "Facility2"), std::optional<std::string>("3"));
        QCOMPARE(Stored("Motorolla", "Facility3"), std::optional<std::string>("255"));
        QCOMPARE(Stored("Motorolla", "Number"), std::optional<std::string>("65535"));
    }

    void closingWithRefusedEntryWarnsOnceAndCloses() {
        Start("[Common]\nLocked=0\nCurrentCardType=1\n[EM4100]\nNumber=5\n");
        window_->show();
        W<QLineEdit>("eNum")->setText("65536");
        QVERIFY(window_->close());
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].text,
                 QString("Номер карты должен быть в диапазоне от 0 до 65535."));
        QCOMPARE(Stored("EM4100", "Number"), std::optional<std::string>("5"));
    }

    void missingAttentionCueShowsItsErrorInsteadOfTheWarning() {
        Start("[Common]\nLocked=0\nCurrentCardType=1\n");
        std::filesystem::remove(*dir_ / "ATTENTION.WAV");
        W<QLineEdit>("eNum")->setText("-1");
        Choose(1);
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("error"));
        QVERIFY(messages_.boxes[0].text.contains("ATTENTION.WAV"));
        QCOMPARE(AppData->CurrentCardType(), ctEM4100);

        // Where every failure is ignored (closing), the rejected entry is dropped silently.
        messages_.boxes.clear();
        window_->close();
        QVERIFY(messages_.boxes.empty());
        QCOMPARE(Stored("EM4100", "Number"), std::optional<std::string>());
    }

    void guardShowsFailuresButNotTheSilentAbort() {
        auto& window = Start();
        window.Guarded([] { throw SilentAbort(); });
        QVERIFY(messages_.boxes.empty());
        window.Guarded([] { throw Error("Unable to write to x"); });
        window.Guarded([] { throw 42; });
        QCOMPARE(messages_.boxes.size(), size_t{2});
        QCOMPARE(messages_.boxes[0].kind, QString("error"));
        QCOMPARE(messages_.boxes[0].text, QString("Unable to write to x"));
        QCOMPARE(messages_.boxes[1].kind, QString("error"));
    }

    void keyFiltersLetOnlySuitableCharactersIn_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("hex upper-cases") << "eF1"
                                         << "a"
                                         << "A";
        QTest::newRow("hex drops others") << "eF2"
                                          << "g- z9"
                                          << "9";
        QTest::newRow("hex backspace") << "eF3"
                                       << "f\b1"
                                       << "1";
        QTest::newRow("number digits only") << "eNum"
                                            << "1a-2 3"
                                            << "123";
        QTest::newRow("decimal digits only") << "eF"
                                             << "+4x2"
                                             << "42";
    }

    void keyFiltersLetOnlySuitableCharactersIn() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Start("[Common]\nLocked=0\nCurrentCardType=1\nFacilityFormat=1\n");
        auto* edit = W<QLineEdit>(field.toLatin1().constData());
        edit->setVisible(true);
        edit->clear();
        for (const QChar c : typed) {
            if (c == '\b') {
                QTest::keyClick(edit, Qt::Key_Backspace);
            } else {
                QTest::keyClicks(edit, QString(c));
            }
        }
        QCOMPARE(edit->text(), shown);
    }

    void cueCutsOffThePreviousOne() {
        auto& window = Start();
        window.PlaySound(0);
        window.PlaySound(2);
        window.PlaySound(2);
        QCOMPARE(sound_.events, QStringList({"stop", "play READ.WAV", "stop", "play ERROR.WAV",
                                             "stop", "play ERROR.WAV"}));
    }

    void cueFailures_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("invalid id") << 4 << ""
                                    << "Invalid sound ID";
        QTest::newRow("missing file") << 0 << "remove"
                                      << "READ.WAV";
        QTest::newRow("not audio") << 1 << "text"
                                   << "WRITE.WAV";
    }

    void cueFailures() {
        QFETCH(int, id);
        QFETCH(QString, damage);
        QFETCH(QString, message);
        auto& window = Start();
        if (damage == "remove") {
            std::filesystem::remove(window.SoundFiles[static_cast<std::size_t>(id)]);
        } else if (damage == "text") {
            WriteText(window.SoundFiles[static_cast<std::size_t>(id)], "not a sound at all");
        }
        try {
            window.PlaySound(static_cast<std::uint8_t>(id));
            QFAIL("the cue did not fail");
        } catch (const Error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
        }
        // The cue still playing was silenced; nothing new started.
        QCOMPARE(sound_.events, QStringList({"stop"}));
    }

    void aboutNamesTheProgram() {
        Start();
        W<QAction>("mnAbout")->trigger();
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("inform"));
        QVERIFY(messages_.boxes[0].text.contains("Velmora " VELMORA_VERSION));
    }

    void registerMenuOpensTheRegisterBeforeExit() {
        Start("[Common]\nLocked=0\nCurrentCardType=1\n");
        cardRegister_->RecordIssued(
            std::get<Reservation>(cardRegister_->Reserve({ctEM4100, {0, 0, 1}, 7}, 0x60, false)));
        const auto actions = W<QMenu>("mnFile")->actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0], W<QAction>("mnRegister"));
        QCOMPARE(actions[0]->text(), QString("&Журнал выпуска…"));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2], W<QAction>("mnExit"));

        std::size_t shown = 0;
        AnswerNextDialog([&shown](QDialog& dialog) {
            shown = static_cast<TRegisterDialog&>(dialog).ShownRows().size();
            dialog.reject();
        });
        actions[0]->trigger();
        QCOMPARE(shown, std::size_t{1});
        QVERIFY(messages_.boxes.empty());

        // A register that cannot be read says why instead of opening an empty table.
        window_.reset();
        cardRegister_ = std::make_unique<SqlCardRegister>(
            RegisterSource{RegisterSource::Kind::Sqlite, *dir_ / "gone" / "velmora.db", {}, {}},
            Station{"desk-1", "operator"});
        window_ = std::make_unique<TMainWindow>(
            TMainWindow::Services{device_, messages_, sound_, *cardRegister_, *dir_ / "velmora"});
        W<QAction>("mnRegister")->trigger();
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("error"));
        QVERIFY(messages_.boxes[0].text.startsWith("Не удается открыть журнал выпуска карт"));
    }

    void paramsMenuStoresEntryAndIgnoresRefusal() {
        Start("[Common]\nLocked=0\nCurrentCardType=1\n");
        W<QLineEdit>("eNum")->setText("99");
        AnswerNextDialog([](QDialog& dialog) { dialog.reject(); });
        W<QAction>("mnParams")->trigger();
        QCOMPARE(Stored("EM4100", "Number"), std::optional<std::string>("99"));
        W<QLineEdit>("eNum")->setText("");
        AnswerNextDialog([](QDialog& dialog) { dialog.reject(); });
        W<QAction>("mnParams")->trigger();
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("warn"));
        QCOMPARE(device_.portParams.size(), size_t{1});  // Cancel applies nothing
    }

    void paramsTakeEffectAtOnceAfterOk() {
        auto& window =
            Start("[Common]\nLocked=0\nCurrentCardType=2\nPort=1\n[HID26]\nFacility3=200\n");
        device_.capabilityByte = 0x0C;
        AnswerNextDialog([](QDialog& dialog) {
            dialog.findChild<QComboBox*>("cbPort")->setCurrentIndex(6);
            dialog.findChild<QLineEdit*>("edTotalTimeout")->setText("900");
            dialog.findChild<QLineEdit*>("edCharTimeout")->setText("40");
            dialog.findChild<QLineEdit*>("edReadInterval")->setText("1500");
            dialog.findChild<QRadioButton*>("rgFmt_1")->setChecked(true);
            dialog.accept();
        });
        W<QAction>("mnParams")->trigger();

        QCOMPARE(device_.portParams.size(), size_t{2});
        QCOMPARE(int{device_.portParams.back().Port}, 7);
        QCOMPARE(device_.portParams.back().TotalTimeout, 900);
        QCOMPARE(device_.portParams.back().NextCharTimeout, 40);
        QCOMPARE(SelectorItems(window), QStringList({"HID 26", "HID 34", "HID 37"}));
        QCOMPARE(window.SelectedCardType(), ctHID26);
        QCOMPARE(window.Timer->interval(), 1500);
        QVERIFY(window.Timer->isActive());
        QVERIFY(W<QLineEdit>("eF")->isVisibleTo(&window));
        QCOMPARE(W<QLineEdit>("eF")->text(), QString("200"));
        QCOMPARE(W<QLabel>("Label1")->text(), QString("Facility-код (dec)"));
    }

    void zeroIntervalFromTheDialogStopsPolling() {
        auto& window = Start("[Common]\nReadInterval=3000\n");
        QVERIFY(window.Timer->isActive());
        AnswerNextDialog([](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edReadInterval")->setText("0");
            dialog.findChild<QLineEdit*>("edTotalTimeout")->setText("-5");
            dialog.accept();
        });
        W<QAction>("mnParams")->trigger();
        QVERIFY(!window.Timer->isActive());
        QCOMPARE(Stored("Common", "ReadInterval"), std::optional<std::string>("0"));
    }

    void realAudioOutputPlaysOrSkipsWithoutThrowing() {
        // Headless machines have no audio output: the cue is skipped, never an error.
        SystemSoundOutput output;
        QVERIFY_THROWS_NO_EXCEPTION(output.Play(*dir_ / "READ.WAV"));
        QVERIFY_THROWS_NO_EXCEPTION(output.Stop());
        QVERIFY_THROWS_NO_EXCEPTION(output.Play(*dir_ / "WRITE.WAV"));
    }

    void zeroIntervalNeverPolls() {
        auto& window = Start("[Common]\nReadInterval=0\n");
        QVERIFY(!window.Timer->isActive());
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
