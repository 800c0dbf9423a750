// Issuing cards end to end through a Chameleon Ultra: the real window and device library, the
// device chosen by the [Reader] section, and the virtual reader-writer speaking the device's
// frames over a pseudo-terminal. Each card is then decoded from its stored blocks by the card
// model, not by the device under test.
#include <QAction>
#include <QtTest>

#include "Fakes.h"
#include "IssuingWindow.h"

using namespace velmora;
using namespace velmora::testing;

class ChameleonIssuingTest : public QObject, private IssuingWindow {
    Q_OBJECT

  public:
    ChameleonIssuingTest() : IssuingWindow(SimFixture::Speaks::Chameleon) {}

  private slots:
    void init() {
        QVERIFY(StartReader());
        WriteText(LibraryIni(), "[Reader]\nDevice=chameleon\nPassword=51243648\n");
    }

    void cleanup() {
        StopReader();
        std::filesystem::remove(LibraryIni());
    }

    void aboutNamesTheDeviceAndTheSelectorOffersNoMotorola() {
        Start(ctEM4100, 0x60, "Number=1\n");
        QVERIFY(!SelectorItems(*window_).isEmpty());
        QVERIFY2(!SelectorItems(*window_).join(',').contains("Motorol"),
                 qPrintable(SelectorItems(*window_).join(',')));
        QCOMPARE(SelectorItems(*window_).size(), 4);
        window_->findChild<QAction*>("mnAbout")->trigger();
        QCOMPARE(f_.messages.boxes.size(), std::size_t{1});
        QVERIFY2(f_.messages.boxes[0].text.contains("Считыватель: CHAMELEON ULTRA, прошивка 2.2."),
                 qPrintable(f_.messages.boxes[0].text));
    }

    void issuesCardsOfEachFormatOnEachChip_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("blank");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QByteArray>("facility");  // the prefix the reader reports
        QTest::addColumn<QString>("firmware");
        const struct {
            const char* name;
            TCardType type;
            QByteArray facility;
        } formats[] = {{"EM-Marine", ctEM4100, QByteArray::fromHex("123456")},
                       {"HID 26", ctHID26, QByteArray::fromHex("1A00007B")},
                       {"HID 34", ctHID34, QByteArray::fromHex("22001234")},
                       {"HID 37", ctHID37, QByteArray::fromHex("2505ABCD")}};
        // The block write takes every chip; the clone commands only the T5557 layout, with the
        // password the card flag names.
        const struct {
            const char* blank;
            int flag;
            const char* firmware;
        } chips[] = {{"q5", 0x00, "v2.2.0"},
                     {"5551", 0x20, "v2.2.0"},
                     {"5554", 0x40, "v2.2.0"},
                     {"5557", 0x60, "v2.2.0"},
                     {"5557 password 51243648", 0x61, "v2.1.0"},
                     {"5551", 0x21, "v2.1.0"},
                     {"5557 password 51243648", 0x61, "v2.0.0"}};
        for (const auto& format : formats) {
            for (const auto& chip : chips) {
                // HID Prox came with v2.1.0.
                if (format.type != ctEM4100 && std::string(chip.firmware) == "v2.0.0") {
                    continue;
                }
                QTest::addRow("%s on %s, %s", format.name, chip.blank, chip.firmware)
                    << int{format.type} << QString("blank ") + chip.blank << chip.flag
                    << format.facility << QString(chip.firmware);
            }
        }
    }

    void issuesCardsOfEachFormatOnEachChip() {
        QFETCH(int, type);
        QFETCH(QString, blank);
        QFETCH(int, flag);
        QFETCH(QByteArray, facility);
        QFETCH(QString, firmware);
        Console("cu firmware " + firmware);
        const auto f = facility.right(3);
        constexpr int kStart = 300;
        constexpr int kCards = 3;
        Start(static_cast<TCardType>(type), flag,
              "Facility1=" + std::to_string(std::uint8_t(f[0])) +
                  "\nFacility2=" + std::to_string(std::uint8_t(f[1])) + "\nFacility3=" +
                  std::to_string(std::uint8_t(f[2])) + "\nNumber=" + std::to_string(kStart) + "\n");
        for (int i = 0; i < kCards; ++i) {
            Console(blank);
            Write();
            const int number = kStart + i;
            QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
            QCOMPARE(Decoded(static_cast<TCardType>(type)),
                     facility + char(number >> 8) + char(number & 0xFF));
            QCOMPARE(Shown("eCntOk"), QString::number(i + 1));
            if (firmware != "v2.2.0") {
                const auto card = sim_->reader().CardOnReader();
                QVERIFY(card && card->InPasswordMode());
                QCOMPARE(card->Block(transponder::Transponder::kPasswordBlock), 0x51243648u);
            }
        }
        const auto rows = f_.Rows();
        QCOMPARE(rows.size(), std::size_t{kCards});
        for (int i = 0; i < kCards; ++i) {
            QCOMPARE(rows[static_cast<std::size_t>(i)].outcome, RegisterOutcome::Issued);
            QCOMPARE(int{rows[static_cast<std::size_t>(i)].code.number}, kStart + i);
        }
        QVERIFY(f_.messages.boxes.empty());
    }

    void failureShowsWhatHappened_data() {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("console");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("outcome");

        const QString verify = "3: Ошибка верификации записи. Карта может нести этот код.";
        const int failed = int(RegisterOutcome::Failed);
        const int unverified = int(RegisterOutcome::Unverified);
        // Refused before anything was sent: no attempt to record, and the reason in words.
        const int noRow = -1;
        QTest::newRow("lock bit the device cannot set")
            << "v2.2.0"
            << "blank 5557" << 0x64 << "1: " + Text(3) << noRow;
        QTest::newRow("v2.1.0 firmware, no password flag")
            << "v2.1.0"
            << "blank 5557" << 0x60 << "1: " + Text(3) << noRow;
        QTest::newRow("v2.1.0 firmware, Q5") << "v2.1.0"
                                             << "blank q5" << 0x01 << "1: " + Text(3) << noRow;
        QTest::newRow("silent device")
            << "v2.2.0"
            << "blank 5557; cu fault silence" << 0x60 << "1: " + Text(255) << failed;
        QTest::newRow("broken frame")
            << "v2.2.0"
            << "blank 5557; cu fault sof" << 0x60 << "1: " + Text(255) << failed;
        // Every answer is broken: the write's own read meets the first, step 1 the next.
        QTest::newRow("bad LRC") << "v2.2.0"
                                 << "blank 5557; cu fault lrc" << 0x60 << "1: " + Text(255)
                                 << failed;
        // Step 2 fails after step 1 went out: the card may carry the code.
        QTest::newRow("firmware without the command")
            << "v2.2.0"
            << "blank 5557; cu fault lacks" << 0x60
            << "2: " + Text(2) + " Карта может нести этот код." << unverified;
        QTest::newRow("no card") << "v2.2.0"
                                 << "remove" << 0x60 << verify << unverified;
        QTest::newRow("password blank, no password flag")
            << "v2.2.0"
            << "blank 5557 password 1234ABCD" << 0x60 << verify << unverified;
        QTest::newRow("read-only card") << "v2.2.0"
                                        << "card hid26 00007B 1" << 0x60 << verify << unverified;
    }

    void failureShowsWhatHappened() {
        QFETCH(QString, firmware);
        QFETCH(QString, console);
        QFETCH(int, flag);
        QFETCH(QString, written);
        QFETCH(int, outcome);
        Console("cu firmware " + firmware);
        Start(ctHID34, flag, "Facility2=18\nFacility3=52\nNumber=77\n");
        Console(console);
        Write();
        QCOMPARE(Shown("lWriteRez"), written);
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
            QVERIFY2(Shown("StatusText").startsWith("Считыватель не умеет") ||
                         Shown("StatusText").startsWith("Прошивка считывателя"),
                     qPrintable(Shown("StatusText")));
        }
    }
};

QTEST_MAIN(ChameleonIssuingTest)
#include "ChameleonIssuingTest.moc"
