// Issuing cards end to end through a Flipper Zero: the real window and device library, the device
// chosen by the [Reader] section, and the virtual reader-writer speaking the device's command line
// over a pseudo-terminal. Each card is then decoded from its stored blocks by the card model, not
// by the device under test.
#include <QAction>
#include <QtTest>

#include "Fakes.h"
#include "IssuingWindow.h"

using namespace velmora;
using namespace velmora::testing;

class FlipperIssuingTest : public QObject, private IssuingWindow {
    Q_OBJECT

  public:
    FlipperIssuingTest() : IssuingWindow(SimFixture::Speaks::Flipper) {}

  private:
    static std::string CodeFor(const QByteArray& facility, int number) {
        const auto f = facility.right(3);
        return "Facility1=" + std::to_string(std::uint8_t(f[0])) +
               "\nFacility2=" + std::to_string(std::uint8_t(f[1])) +
               "\nFacility3=" + std::to_string(std::uint8_t(f[2])) +
               "\nNumber=" + std::to_string(number) + "\n";
    }

  private slots:
    void init() {
        QVERIFY(StartReader());
        WriteText(LibraryIni(), "[Reader]\nDevice=flipper\n");
    }

    void cleanup() {
        StopReader();
        std::filesystem::remove(LibraryIni());
    }

    void aboutNamesTheDeviceItsReleaseAndTheSelectorOffersEveryType() {
        Start(ctEM4100, 0x60, "Number=1\n");
        QCOMPARE(SelectorItems(*window_).size(), 5);
        window_->findChild<QAction*>("mnAbout")->trigger();
        QCOMPARE(f_.messages.boxes.size(), std::size_t{1});
        QVERIFY2(f_.messages.boxes[0].text.contains("Считыватель: FLIPPER ZERO, прошивка 1.3.4."),
                 qPrintable(f_.messages.boxes[0].text));
    }

    void issuesTenCardsOfEachFormatOnEachChip_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("blank");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QByteArray>("facility");  // the prefix the reader reports
        const struct {
            const char* name;
            TCardType type;
            QByteArray facility;
        } formats[] = {{"EM-Marine", ctEM4100, QByteArray::fromHex("123456")},
                       {"HID 26", ctHID26, QByteArray::fromHex("1A00007B")},
                       {"HID 34", ctHID34, QByteArray::fromHex("22001234")},
                       {"HID 37", ctHID37, QByteArray::fromHex("2505ABCD")},
                       // The highest facility the device's Indala26 record carries.
                       {"Motorola", ctMotorola, QByteArray::fromHex("0001FF")}};
        // The device writes block 0 in the T5557 layout, no password: the chips that read it.
        const struct {
            const char* blank;
            int flag;
        } chips[] = {{"5551", 0x20}, {"5557", 0x60}};
        for (const auto& format : formats) {
            for (const auto& chip : chips) {
                QTest::addRow("%s on %s", format.name, chip.blank)
                    << int{format.type} << QString("blank ") + chip.blank << chip.flag
                    << format.facility;
            }
        }
    }

    void issuesTenCardsOfEachFormatOnEachChip() {
        QFETCH(int, type);
        QFETCH(QString, blank);
        QFETCH(int, flag);
        QFETCH(QByteArray, facility);
        constexpr int kStart = 300;
        constexpr int kCards = 10;
        Start(static_cast<TCardType>(type), flag, CodeFor(facility, kStart));
        for (int i = 0; i < kCards; ++i) {
            Console(blank);
            Write();
            const int number = kStart + i;
            QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
            QCOMPARE(Decoded(static_cast<TCardType>(type)),
                     facility + char(number >> 8) + char(number & 0xFF));
            QCOMPARE(Shown("eCntOk"), QString::number(i + 1));
        }
        const auto rows = f_.Rows();
        QCOMPARE(rows.size(), std::size_t{kCards});
        for (int i = 0; i < kCards; ++i) {
            QCOMPARE(rows[static_cast<std::size_t>(i)].outcome, RegisterOutcome::Issued);
            QCOMPARE(int{rows[static_cast<std::size_t>(i)].code.number}, kStart + i);
            QCOMPARE(int{rows[static_cast<std::size_t>(i)].cardFlag}, flag);
        }
        QVERIFY(f_.messages.boxes.empty());
    }

    void failureShowsWhatHappened_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("outcome");

        const QString mayCarry = " Карта может нести этот код.";
        const int failed = int(RegisterOutcome::Failed);
        const int unverified = int(RegisterOutcome::Unverified);
        // Refused before anything is sent: a failed row, and the reason in the window.
        const int noRow = -1;
        QTest::newRow("lock bit the device cannot set")
            << "blank 5557" << 0x64 << "1: " + Text(3) << noRow;
        QTest::newRow("password the device does not send")
            << "blank 5557 password 1234ABCD" << 0x61 << "1: " + Text(3) << noRow;
        QTest::newRow("Q5, whose block 0 the device does not write")
            << "blank q5" << 0x00 << "1: " + Text(3) << noRow;
        QTest::newRow("T5554") << "blank 5554" << 0x40 << "1: " + Text(3) << noRow;
        // The device took step 2's command, so the card may carry the code.
        QTest::newRow("read-only card")
            << "card hid26 00007B 1" << 0x60 << "2: " + Text(5) + mayCarry << unverified;
        QTest::newRow("password blank, no password flag")
            << "blank 5557 password 1234ABCD" << 0x60 << "2: " + Text(6) + mayCarry << unverified;
        QTest::newRow("no card") << "remove" << 0x60 << "2: " + Text(6) + mayCarry << unverified;
        // The write's own read finds the command missing; nothing goes to the card.
        QTest::newRow("no SD card for the rfid command")
            << "blank 5557; fz fault no-sd" << 0x60 << "1: " + Text(2) << failed;
        // Step 1 asks the rfid command: a device that refuses it, or whose echo cannot be
        // trusted, gets no write.
        QTest::newRow("application open on the device")
            << "blank 5557; fz fault app" << 0x60 << "1: " + Text(4) << failed;
        QTest::newRow("echo garbage")
            << "blank 5557; fz fault echo" << 0x60 << "1: " + Text(249) << failed;
        // The write's own read meets the pulled cable; step 1 finds no port to open.
        QTest::newRow("cable pulled")
            << "blank 5557; fz fault unplug" << 0x60 << "1: " + Text(254) << failed;
    }

    void failureShowsWhatHappened() {
        QFETCH(QString, console);
        QFETCH(int, flag);
        QFETCH(QString, written);
        QFETCH(int, outcome);
        Start(ctHID34, flag, "Facility2=18\nFacility3=52\nNumber=77\n");
        Console(console);
        Write();
        QCOMPARE(Shown("lWriteRez"), written);
        QCOMPARE(f_.Stored("HID34", "Number"), std::string("77"));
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
            QVERIFY2(Shown("StatusText").startsWith("Считыватель не умеет"),
                     qPrintable(Shown("StatusText")));
        }
        QVERIFY(f_.messages.boxes.empty());
    }

    // A device that once answered "could not find command" (its SD card out, or a noise byte in
    // one command line) is asked again on the next exchange: the next write works by itself.
    void aMissingRfidCommandIsLookedForAgain() {
        Start(ctHID34, 0x60, "Facility2=18\nFacility3=52\nNumber=77\n");
        Console("blank 5557; fz fault no-sd");
        Write();
        QCOMPARE(Shown("lWriteRez"), "1: " + Text(2));
        Console("fz fault off");
        Write();
        QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
        QCOMPARE(Shown("eNum"), QString("78"));
        QVERIFY(f_.messages.boxes.empty());
    }

    void motorolaFacilityTheRecordHasNoRoomForIsRefused() {
        Start(ctMotorola, 0x60, "Facility2=2\nFacility3=0\nNumber=5\n");
        Console("blank 5557");
        Write();
        // Known before anything is sent: no question, no attempt, and why in words.
        QCOMPARE(Shown("lWriteRez"), "1: " + Text(3));
        // The refusal names the range the device writes.
        QCOMPARE(Shown("StatusText"),
                 QString("Считыватель записывает карты Motorolla только с фасилити-кодом от 0 до "
                         "511 (в шестнадцатеричном виде от 00 00 до 01 FF): измените "
                         "фасилити-код."));
        QCOMPARE(f_.Rows().size(), std::size_t{1});
        QCOMPARE(f_.Rows()[0].outcome, RegisterOutcome::Failed);
        QCOMPARE(sim_->reader().CardOnReader()->Block(1), 0u);
        const auto lines = sim_->flipper().CommandLines();
        QVERIFY(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("rfid write");
        }));
    }

    // The device writes EM-Marine onto an EM4305 too, and its read-back and the program's prove
    // it; HID it writes only as T5577 blocks, which an EM4305 does not take.
    void em4305Blank_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<std::string>("code");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("outcome");
        QTest::newRow("EM-Marine")
            << int{ctEM4100} << CodeFor(QByteArray::fromHex("123456"), 40)
            << QString("Карта записана успешно") << int(RegisterOutcome::Issued);
        QTest::newRow("HID 26") << int{ctHID26} << std::string("Facility3=123\nNumber=41\n")
                                << "2: " + Text(6) + " Карта может нести этот код."
                                << int(RegisterOutcome::Unverified);
    }

    void em4305Blank() {
        QFETCH(int, type);
        QFETCH(std::string, code);
        QFETCH(QString, written);
        QFETCH(int, outcome);
        Start(static_cast<TCardType>(type), 0x60, code);
        Console("fz em4305");
        Write();
        QCOMPARE(Shown("lWriteRez"), written);
        const auto rows = f_.Rows();
        QCOMPARE(rows.size(), std::size_t{1});
        QCOMPARE(int(rows[0].outcome), outcome);
    }
};

QTEST_MAIN(FlipperIssuingTest)
#include "FlipperIssuingTest.moc"
