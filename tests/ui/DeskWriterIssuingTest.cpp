// Issuing EM-Marine cards end to end through the cheap desk writers: the real window and device
// library, the device and its blank chosen by the [Reader] section, and the virtual reader-writer
// speaking the writer's frames over a pseudo-terminal. A T5577 is then decoded from its stored
// blocks by the card model, an EM4305 from what the emulated writer keeps of it.
#include <QAction>
#include <QtTest>

#include "Fakes.h"
#include "HidSocketServer.h"
#include "IdrwHidFirmware.h"
#include "IssuingWindow.h"

using namespace velmora;
using namespace velmora::testing;

class DeskWriterIssuingTest : public QObject, private IssuingWindow {
    Q_OBJECT

  public:
    DeskWriterIssuingTest() : IssuingWindow(SimFixture::Speaks::IdrwSerial) {}

  private:
    // The stored code, and the [Reader] section both the program and the library read: the
    // serial writer on its terminal, or the HID writer on the emulation's socket.
    std::string Settings(const std::string& code, const char* blank = "T5577") const {
        const auto reader = std::string("[Reader]\nDevice=") +
                            (hid_ ? "idrw\nPath=" + hidServer_->Path().string() : "idrw-serial") +
                            "\nBlank=" + blank + "\n";
        WriteText(LibraryIni(), reader);
        return code + reader;
    }

    // The writer the row names: the HID one gets its emulation on a socket beside the ports.
    void Use(const QString& writer) {
        if (writer != "HID") {
            return;
        }
        hid_ = std::make_unique<sim::IdrwHidFirmware>(sim_->reader());
        hidServer_ = std::make_unique<sim::HidSocketServer>(
            *hid_, ReaderWindowFixture::Ports() / "idrw-hid.sock");
        console_->SetIdrwSerial(nullptr);
        console_->SetIdrwHid(hid_.get());
    }

    QByteArray OnReader(const QString& blank) const {
        if (blank == "EM4305") {
            const auto code = hid_ ? hid_->Em4305Code() : sim_->idrwSerial().Em4305Code();
            return code ? QByteArray(reinterpret_cast<const char*>(code->data()), 5) : QByteArray();
        }
        return Decoded(ctEM4100);
    }

  private slots:
    void init() { QVERIFY(StartReader()); }

    void cleanup() {
        hidServer_.reset();
        hid_.reset();
        StopReader();
        std::filesystem::remove(LibraryIni());
    }

    // Only EM-Marine is offered; a stored HID type stays stored for another device.
    void selectorOffersEmMarineAloneAndKeepsTheStoredType() {
        Start(ctHID26, 0x60, Settings("Number=1\n"));
        QCOMPARE(SelectorItems(*window_), QStringList({"EM-Marin"}));
        QCOMPARE(f_.Stored("Common", "CurrentCardType"), std::string("2"));
        window_->findChild<QAction*>("mnAbout")->trigger();
        QCOMPARE(f_.messages.boxes.size(), std::size_t{1});
        QVERIFY2(f_.messages.boxes[0].text.contains("IDRW SERIAL"),
                 qPrintable(f_.messages.boxes[0].text));
    }

    void issuesTenCardsOnEachBlank_data() {
        QTest::addColumn<QString>("blank");
        QTest::addColumn<QString>("console");
        QTest::newRow("T5577") << "T5577"
                               << "blank 5557";
        QTest::newRow("EM4305") << "EM4305"
                                << "idrw em4305";
    }

    void issuesTenCardsOnEachBlank() {
        QFETCH(QString, blank);
        QFETCH(QString, console);
        constexpr int kStart = 0xAA00;  // every number's high byte 0xAA, which the line escapes
        constexpr int kCards = 10;
        Start(ctEM4100, 0x60,
              Settings("Facility1=15\nFacility2=0\nFacility3=33\nNumber=" + std::to_string(kStart) +
                           "\n",
                       blank.toLatin1().constData()));
        for (int i = 0; i < kCards; ++i) {
            Console(console);
            Write();
            const int number = kStart + i;
            QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
            QCOMPARE(OnReader(blank),
                     QByteArray::fromHex("0F0021") + char(number >> 8) + char(number & 0xFF));
            QCOMPARE(Shown("eCntOk"), QString::number(i + 1));
        }
        QCOMPARE(f_.Stored("EM4100", "Number"), std::to_string(kStart + kCards));
        const auto rows = f_.Rows();
        QCOMPARE(rows.size(), std::size_t{kCards});
        for (int i = 0; i < kCards; ++i) {
            const auto& row = rows[static_cast<std::size_t>(i)];
            QCOMPARE(row.outcome, RegisterOutcome::Issued);
            QCOMPARE(int{row.code.number}, kStart + i);
            QCOMPARE(row.blankChip, blank);
        }
        QVERIFY(f_.messages.boxes.empty());
    }

    void failureShowsWhatHappened_data() {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("console");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");  // the status bar's words for a refusal

        const QString mayCarry = " Карта может нести этот код.";
        const int failed = int(RegisterOutcome::Failed);
        const int unverified = int(RegisterOutcome::Unverified);
        const int noRow = -1;  // refused before anything was sent
        // Refused before anything is sent: the reason in the window.
        QTest::newRow("password") << "serial"
                                  << "blank 5557" << 0x61 << "1: " + Text(3) << noRow
                                  << "Считыватель не умеет записывать карты с паролем";
        QTest::newRow("overwrite protection") << "serial"
                                              << "blank 5557" << 0x64 << "1: " + Text(3) << noRow
                                              << "Считыватель не умеет защищать блоки";
        QTest::newRow("Q5") << "serial"
                            << "blank q5" << 0x00 << "1: " + Text(3) << noRow
                            << "Считыватель записывает только базовые карты 5557";
        QTest::newRow("5551") << "serial"
                              << "blank 5551" << 0x20 << "1: " + Text(3) << noRow
                              << "Считыватель записывает только базовые карты 5557";
        QTest::newRow("5554") << "serial"
                              << "blank 5554" << 0x40 << "1: " + Text(3) << noRow
                              << "Считыватель записывает только базовые карты 5557";
        // What the writer states.
        QTest::newRow("no card") << "serial"
                                 << "remove" << 0x60 << "2: " + Text(6) + mayCarry << unverified
                                 << "";
        QTest::newRow("timeout: no answer")
            << "serial"
            << "blank 5557; idrw fault silence" << 0x60 << "1: " + Text(255) << failed << "";
        QTest::newRow("a card that keeps its old code")
            << "serial"
            << "card em 010203 4; idrw fault keep-old" << 0x60
            << "3: Ошибка верификации записи." + mayCarry << unverified << "";
        // The HID writer's refusals take the same road; what it states is its own.
        QTest::newRow("HID: password") << "HID"
                                       << "blank 5557" << 0x61 << "1: " + Text(3) << noRow
                                       << "Считыватель не умеет записывать карты с паролем";
        QTest::newRow("HID: 5554") << "HID"
                                   << "blank 5554" << 0x40 << "1: " + Text(3) << noRow
                                   << "Считыватель записывает только базовые карты 5557";
        QTest::newRow("HID: card not found")
            << "HID"
            << "remove" << 0x60 << "2: " + Text(6) + mayCarry << unverified << "";
        QTest::newRow("HID: card data error") << "HID"
                                              << "blank 5557; idrw fault card-data" << 0x60
                                              << "2: " + Text(1) + mayCarry << unverified << "";
        QTest::newRow("HID: a card that will not take the write")
            << "HID"
            << "blank 5557; idrw fault set-failed" << 0x60 << "2: " + Text(5) + mayCarry
            << unverified << "";
        QTest::newRow("HID: communication timeout")
            << "HID"
            << "blank 5557; idrw fault timeout" << 0x60 << "2: " + Text(255) + mayCarry
            << unverified << "";
        QTest::newRow("HID: a card that keeps its old code")
            << "HID"
            << "card em 010203 4; idrw fault keep-old" << 0x60
            << "3: Ошибка верификации записи." + mayCarry << unverified << "";
        QTest::newRow("HID: no answer")
            << "HID"
            << "blank 5557; idrw fault silence" << 0x60 << "1: " + Text(255) << failed << "";
    }

    void failureShowsWhatHappened() {
        QFETCH(QString, writer);
        QFETCH(QString, console);
        QFETCH(int, flag);
        QFETCH(QString, written);
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        Use(writer);
        Start(ctEM4100, flag, Settings("Facility3=52\nNumber=77\n"));
        Console(console);
        Write();
        QCOMPARE(Shown("lWriteRez"), written);
        QCOMPARE(f_.Stored("EM4100", "Number"), std::string("77"));
        QCOMPARE(Shown("eCntErr"), QString("1"));
        const auto rows = f_.Rows();
        // Every write has its row, a refusal before anything was sent too: failed at step 1,
        // with the reason the window gives.
        QCOMPARE(rows.size(), std::size_t{1});
        QCOMPARE(int{rows[0].code.number}, 77);
        QCOMPARE(int(rows[0].outcome), outcome < 0 ? int(RegisterOutcome::Failed) : outcome);
        if (outcome < 0) {
            QCOMPARE(rows[0].failedStep, 1);
            QVERIFY2(rows[0].resultText.endsWith(Shown("StatusText")),
                     qPrintable(rows[0].resultText));
            QVERIFY2(Shown("StatusText").startsWith(reason), qPrintable(Shown("StatusText")));
            const auto serial = sim_->idrwSerial().Commands();
            QVERIFY(std::none_of(serial.begin(), serial.end(), [](const auto& command) {
                return command[1] == 0x0C && command[0] != 0x01;
            }));
            if (hid_) {
                const auto commands = hid_->Commands();
                QVERIFY(std::none_of(commands.begin(), commands.end(), [](const auto& command) {
                    return command[0] == protocol::idrwhid::kCmdWrite;
                }));
            }
        }
        QVERIFY(f_.messages.boxes.empty());
    }

  private:
    std::unique_ptr<sim::IdrwHidFirmware> hid_;
    std::unique_ptr<sim::HidSocketServer> hidServer_;
};

QTEST_MAIN(DeskWriterIssuingTest)
#include "DeskWriterIssuingTest.moc"
