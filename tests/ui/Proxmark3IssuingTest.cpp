// Issuing cards end to end through a Proxmark3: the real window and device library, the device
// chosen by the [Reader] section, and the virtual reader-writer speaking the open firmware's
// frames over a pseudo-terminal. Each card is then decoded from its stored blocks by the card
// model, not by the device under test.
#include <QAction>
#include <QtTest>

#include "IssuingWindow.h"

using namespace velmora;
using namespace velmora::testing;

class Proxmark3IssuingTest : public QObject, private IssuingWindow {
    Q_OBJECT

  public:
    Proxmark3IssuingTest() : IssuingWindow(SimFixture::Speaks::Proxmark3) {}

  private slots:
    void init() {
        QVERIFY(f_.Reset());
        WriteText(LibraryIni(), "[Reader]\nDevice=proxmark3\n");
        sim_ = std::make_unique<SimFixture>(ReaderWindowFixture::Ports(), ReaderWindowFixture::kCom,
                                            SimFixture::Speaks::Proxmark3);
        console_ =
            std::make_unique<sim::Console>(sim_->reader(), &sim_->server(), &sim_->proxmark3());
    }

    void cleanup() {
        window_.reset();
        console_.reset();
        sim_.reset();
        f_.Clear();
        std::filesystem::remove(LibraryIni());
    }

    void aboutNamesTheDevice() {
        Start(ctEM4100, 0x60, "Number=1\n");
        window_->findChild<QAction*>("mnAbout")->trigger();
        QCOMPARE(f_.messages.boxes.size(), std::size_t{1});
        QVERIFY2(f_.messages.boxes[0].text.contains("Считыватель: PROXMARK3 LF."),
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
                       {"Motorola", ctMotorola, QByteArray::fromHex("0003FF")}};
        const struct {
            const char* blank;
            int flag;
        } chips[] = {{"q5", 0x00}, {"5551", 0x20}, {"5554", 0x40}, {"5557", 0x60}};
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
        const auto f = facility.right(3);
        constexpr int kStart = 300;
        Start(static_cast<TCardType>(type), flag,
              "Facility1=" + std::to_string(std::uint8_t(f[0])) +
                  "\nFacility2=" + std::to_string(std::uint8_t(f[1])) + "\nFacility3=" +
                  std::to_string(std::uint8_t(f[2])) + "\nNumber=" + std::to_string(kStart) + "\n");
        for (int i = 0; i < 10; ++i) {
            Console(blank);
            Write();
            const int number = kStart + i;
            QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
            QCOMPARE(Decoded(static_cast<TCardType>(type)),
                     facility + char(number >> 8) + char(number & 0xFF));
            QCOMPARE(Shown("eCntOk"), QString::number(i + 1));
        }
        const auto rows = f_.Rows();
        QCOMPARE(rows.size(), std::size_t{10});
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(rows[static_cast<std::size_t>(i)].outcome, RegisterOutcome::Issued);
            QCOMPARE(int{rows[static_cast<std::size_t>(i)].code.number}, kStart + i);
            QCOMPARE(int{rows[static_cast<std::size_t>(i)].cardFlag}, flag);
        }
        QVERIFY(f_.messages.boxes.empty());
    }

    // At the firmware's pace (each block write and acquisition taking the device's own time)
    // and with the program's default time-outs, Return in the number field issues a card of each
    // family, as on the first morning with a real device.
    void issuesAtTheFirmwaresPaceWithTheDefaultTimeOuts_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("EM-Marine")
            << int{ctEM4100} << "Facility1=18\nFacility2=52\nFacility3=86\nNumber=300\n"
            << QByteArray::fromHex("123456012C");
        QTest::newRow("HID 26") << int{ctHID26} << "Facility3=123\nNumber=300\n"
                                << QByteArray::fromHex("1A00007B012C");
        QTest::newRow("Motorola") << int{ctMotorola} << "Facility2=3\nFacility3=255\nNumber=300\n"
                                  << QByteArray::fromHex("0003FF012C");
    }

    void issuesAtTheFirmwaresPaceWithTheDefaultTimeOuts() {
        QFETCH(int, type);
        QFETCH(QString, section);
        QFETCH(QByteArray, code);
        console_.reset();
        sim_.reset();  // its link is taken before the new reader can have it
        sim_ = std::make_unique<SimFixture>(ReaderWindowFixture::Ports(), ReaderWindowFixture::kCom,
                                            SimFixture::Speaks::Proxmark3,
                                            sim::TimingModel{false, true});
        console_ =
            std::make_unique<sim::Console>(sim_->reader(), &sim_->server(), &sim_->proxmark3());
        const auto cardType = static_cast<TCardType>(type);
        window_ = f_.Start(
            "Locked=1\nCurrentCardType=" + std::to_string(type) + "\nCardFlag=96\n",
            std::string("[") + TData::CardSection(cardType) + "]\n" + section.toStdString(), "");
        Console("blank 5557");
        QTest::keyClick(window_->findChild<QLineEdit*>("eNum"), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(Shown("lWriteRez"), QString("Карта записана успешно"), 5000);
        QCOMPARE(Decoded(cardType), code);
        QVERIFY(f_.messages.boxes.empty());
    }

    void failureShowsWhatHappened_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("outcome");

        const QString verify = "3: Ошибка верификации записи. Карта может нести этот код.";
        const int failed = int(RegisterOutcome::Failed);
        const int unverified = int(RegisterOutcome::Unverified);
        const int noRow = -1;  // refused before anything was sent
        QTest::newRow("lock bit the device cannot set")
            << "blank 5557" << 0x64 << "1: " + Text(3) << noRow;
        QTest::newRow("silent device")
            << "blank 5557; pm3 fault silence" << 0x60 << "1: " + Text(255) << failed;
        QTest::newRow("broken frame")
            << "blank 5557; pm3 fault magic" << 0x60 << "1: " + Text(249) << failed;
        // Every answer is broken: the write's own read meets the first, step 1 the next, after
        // the leftovers of the first.
        QTest::newRow("bad checksum")
            << "blank 5557; pm3 fault crc" << 0x60 << "1: " + Text(249) << failed;
        QTest::newRow("firmware without the command")
            << "blank 5557; pm3 fault lacks" << 0x60 << "1: " + Text(2) << failed;
        // The write's own read finds the antenna's field empty: nothing is sent to write.
        QTest::newRow("no card") << "remove" << 0x60 << "1: " + Text(6) << failed;
        QTest::newRow("weak card") << "blank 5557; pm3 weak on" << 0x60 << verify << unverified;
        QTest::newRow("password blank, no password flag")
            << "blank 5557 password 1234ABCD" << 0x60 << verify << unverified;
        QTest::newRow("read-only card") << "card hid26 00007B 1" << 0x60 << verify << unverified;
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
            // Why, in words, in the window.
            QVERIFY2(Shown("StatusText").startsWith("Считыватель не умеет защищать блоки"),
                     qPrintable(Shown("StatusText")));
        }
        QVERIFY(f_.messages.boxes.empty());
    }
};

QTEST_MAIN(Proxmark3IssuingTest)
#include "Proxmark3IssuingTest.moc"
