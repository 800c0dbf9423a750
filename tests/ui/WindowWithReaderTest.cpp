// The window with the real device library, reading through the virtual reader-writer.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "Console.h"
#include "ReaderWindowFixture.h"
#include "ResultText.h"
#include "SimFixture.h"

using namespace velmora;
using namespace velmora::testing;

class WindowWithReaderTest : public QObject {
    Q_OBJECT

  private:
    ReaderWindowFixture f_;
    static constexpr int kCom = ReaderWindowFixture::kCom;

    static std::filesystem::path Ports() { return ReaderWindowFixture::Ports(); }
    std::unique_ptr<TMainWindow> Start(int cardType = 0) {
        return f_.Start("CurrentCardType=" + std::to_string(cardType) + "\n");
    }

  private slots:
    void init() { QVERIFY(f_.Reset()); }
    void cleanup() { f_.Clear(); }

    void offersWhatTheReaderHandles() {
        SimFixture sim(Ports(), kCom);
        sim.reader().SetCapabilities(0x12);
        auto window = Start();
        QVERIFY(f_.messages.boxes.empty());
        QCOMPARE(SelectorItems(*window), QStringList({"EM-Marin", "Motorolla"}));
        const auto log = ReadText(*f_.dir / "velmora.log");
        QVERIFY2(log.find("> A5 01 00") != std::string::npos, log.c_str());
        QVERIFY2(log.find("< 5A 29 00") != std::string::npos, log.c_str());
    }

    void readCardShowsTheCodeOrWhyNot_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("console");  // commands for the virtual reader-writer
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("green");
        QTest::addColumn<QString>("shownType");   // eRType; "before" when it keeps its text
        QTest::addColumn<QStringList>("fields");  // eRF1 eRF2 eRF3 eRF eRNum, or empty: unchanged
        QTest::addColumn<QByteArray>("raw");

        const QString ok = "Считана карта";
        const QString wrongLength = "Неверная длина кода карты.";
        const auto text = [](std::uint8_t code) {
            return QString::fromStdString(ResultText(code));
        };
        QTest::newRow("em") << 1 << "card em 010203 1234" << ok << true << "N/A"
                            << QStringList{"01", "02", "03", "66051", "1234"}
                            << QByteArray::fromHex("01020304D2");
        QTest::newRow("hid26") << 2 << "card hid26 00007B 1" << ok << true << "26"
                               << QStringList{"00", "00", "7B", "123", "1"}
                               << QByteArray::fromHex("1A00007B0001");
        QTest::newRow("hid34 read under hid26")
            << 2 << "card hid34 00FFFF 65535" << ok << true << "34"
            << QStringList{"00", "FF", "FF", "65535", "65535"}
            << QByteArray::fromHex("2200FFFFFFFF");
        QTest::newRow("hid37") << 4 << "card hid37 07FFFF 7" << ok << true << "37"
                               << QStringList{"07", "FF", "FF", "524287", "7"}
                               << QByteArray::fromHex("2507FFFF0007");
        QTest::newRow("motorola") << 5 << "card motorola 0003FF 65534" << ok << true << "N/A"
                                  << QStringList{"00", "03", "FF", "1023", "65534"}
                                  << QByteArray::fromHex("0003FFFFFE");
        QTest::newRow("zero code")
            << 1 << "card em 000000 0" << ok << true << "N/A"
            << QStringList{"00", "00", "00", "0", "0"} << QByteArray(5, '\0');
        QTest::newRow("no card") << 1 << "remove" << text(6) << false << "before" << QStringList{}
                                 << QByteArray();
        QTest::newRow("another format") << 1 << "card hid26 00007B 1" << text(6) << false
                                        << "before" << QStringList{} << QByteArray();
        for (std::uint8_t nack = 1; nack <= 7; ++nack) {
            QTest::newRow(qPrintable(QString("nack%1").arg(nack)))
                << 2 << QString("card hid26 00007B 1; fault nack %1").arg(nack) << text(nack)
                << false << "before" << QStringList{} << QByteArray();
        }
        QTest::newRow("bad checksum 248") << 1 << "card em 010203 1234; fault checksum" << text(248)
                                          << false << "before" << QStringList{} << QByteArray();
        QTest::newRow("garbage 249") << 1 << "card em 010203 1234; fault garbage" << text(249)
                                     << false << "before" << QStringList{} << QByteArray();
        QTest::newRow("silence 255") << 1 << "card em 010203 1234; fault silence" << text(255)
                                     << false << "before" << QStringList{} << QByteArray();
        QTest::newRow("em six bytes") << 1 << "card em 010203 1234; fault long" << wrongLength
                                      << false << "N/A" << QStringList{} << QByteArray();
        QTest::newRow("motorola four bytes")
            << 5 << "card motorola 0003FF 1; fault short" << wrongLength << false << "N/A"
            << QStringList{} << QByteArray();
        QTest::newRow("hid five bytes") << 3 << "card hid34 001234 1; fault short" << wrongLength
                                        << false << "before" << QStringList{} << QByteArray();
        // Seven bytes do not fit the six-byte buffer: the library refuses the answer itself.
        QTest::newRow("hid seven bytes") << 3 << "card hid34 001234 1; fault long" << text(249)
                                         << false << "before" << QStringList{} << QByteArray();
        QTest::newRow("zero length") << 1 << "card em 010203 1234; fault empty" << wrongLength
                                     << false << "N/A" << QStringList{} << QByteArray();
    }

    void readCardShowsTheCodeOrWhyNot() {
        QFETCH(int, type);
        QFETCH(QString, console);
        QFETCH(QString, label);
        QFETCH(bool, green);
        QFETCH(QString, shownType);
        QFETCH(QStringList, fields);
        QFETCH(QByteArray, raw);

        SimFixture sim(Ports(), kCom);
        auto window = Start(type);
        sim::Console commands(sim.reader(), &sim.server());
        for (const auto& line : console.split(';')) {
            commands.Execute(line.trimmed().toStdString());
        }
        const QStringList names{"eRF1", "eRF2", "eRF3", "eRF", "eRNum"};
        for (const auto& name : names + QStringList{"eRType"}) {
            window->findChild<QLineEdit*>(name)->setText("before");
        }

        const auto code = window->ReadCard();

        QCOMPARE(QByteArray(reinterpret_cast<const char*>(code.data()),
                            static_cast<qsizetype>(code.size())),
                 raw);
        auto* result = window->findChild<QLabel*>("lReadRez");
        QCOMPARE(result->text(), label);
        QCOMPARE(result->toolTip(), label);
        QCOMPARE(result->palette().color(QPalette::Window),
                 green ? QColor(0, 128, 0) : QColor(255, 0, 0));
        QCOMPARE(window->findChild<QLineEdit*>("eRType")->text(), shownType);
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(window->findChild<QLineEdit*>(names[i])->text(),
                     fields.isEmpty() ? QString("before") : fields[i]);
        }
        QVERIFY(window->LastReadCode.empty());  // only polling keeps the code it reported
    }

    void unpluggedReaderFailsTheOpen() {
        // Its link goes with it: the line is let go before anything is written to it.
        auto sim = std::make_unique<SimFixture>(Ports(), kCom);
        auto window = Start(ctEM4100);
        sim.reset();
        for (const std::uint8_t code : {254, 254}) {
            QVERIFY(window->ReadCard().empty());
            QCOMPARE(window->findChild<QLabel*>("lReadRez")->text(),
                     QString::fromStdString(ResultText(code)));
        }
    }

    // Polls are driven by calling the tick handler, so that no test waits on the clock.
    void pollingSoundsOncePerNewCard() {
        SimFixture sim(Ports(), kCom);
        sim::Console commands(sim.reader(), &sim.server());
        commands.Execute("card em 010203 1234");
        auto window = Start(ctEM4100);
        const auto poll = [&] { window->Guarded([&] { window->TimerTimer(); }); };
        const auto cues = [&] { return f_.sound.events.count("play READ.WAV"); };

        poll();
        poll();
        QCOMPARE(cues(), 1);  // a card left on the reader sounds once
        QVERIFY(window->Timer->isActive());

        commands.Execute("remove");
        poll();
        QCOMPARE(window->findChild<QLabel*>("lReadRez")->text(),
                 QString::fromStdString(ResultText(6)));
        QCOMPARE(window->findChild<QLineEdit*>("eRNum")->text(), QString("1234"));
        commands.Execute("card em 010203 1234");
        poll();
        QCOMPARE(window->findChild<QLabel*>("lReadRez")->text(), QString("Считана карта"));
        QCOMPARE(cues(), 1);  // the same card put back is no new card

        commands.Execute("card em 010203 1235");
        poll();
        QCOMPARE(cues(), 2);
        QVERIFY(f_.messages.boxes.empty());
    }

    void emMarineAndMotorolaOfTheSameBytesAreOneCode() {
        SimFixture sim(Ports(), kCom);
        sim::Console commands(sim.reader(), &sim.server());
        commands.Execute("card em 000102 3");
        auto window = Start(ctEM4100);
        window->TimerTimer();
        auto* selector = window->findChild<QComboBox*>("cbType");
        selector->setCurrentIndex(selector->findData(int{ctMotorola}));
        commands.Execute("card motorola 000102 3");
        window->TimerTimer();
        QCOMPARE(window->findChild<QLineEdit*>("eRF")->text(), QString("258"));
        QCOMPARE(f_.sound.events.count("play READ.WAV"), 1);
    }

    void noTypeSelectedSendsNothing() {
        SimFixture sim(Ports(), kCom);
        sim::Console(sim.reader(), &sim.server()).Execute("card em 010203 1234");
        auto window = Start(ctNone);
        const int before = sim.server().Requests();
        window->TimerTimer();
        QCOMPARE(sim.server().Requests(), before);
        QCOMPARE(window->findChild<QLabel*>("lReadRez")->text(),
                 QString("Чтения не производилось."));
        QVERIFY(window->Timer->isActive());
    }

    void failingReadCueIsShownOnceAndPollingGoesOn() {
        SimFixture sim(Ports(), kCom);
        sim::Console(sim.reader(), &sim.server()).Execute("card hid37 012345 9");
        std::filesystem::remove(*f_.dir / "READ.WAV");
        auto window = Start(ctHID37);
        for (int i = 0; i < 3; ++i) {
            window->Guarded([&] { window->TimerTimer(); });
            QVERIFY(window->Timer->isActive());
        }
        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QCOMPARE(f_.messages.boxes[0].kind, QString("error"));
        QVERIFY(f_.messages.boxes[0].text.contains("READ.WAV"));
        QCOMPARE(window->findChild<QLineEdit*>("eRType")->text(), QString("37"));
    }

    void silentReaderIsNotFound() {
        SimFixture sim(Ports(), kCom);
        sim::Fault silence;
        silence.kind = sim::Fault::Kind::Silence;
        sim.reader().SetFault(silence);
        auto window = Start();
        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QCOMPARE(f_.messages.boxes[0].text,
                 QString("Ошибка обращения к считывателю:\r\nСчитыватель не обнаружен."));
        QCOMPARE(SelectorItems(*window).size(), 5);
    }

    void readerThatGoesAwayIsReportedOnTheNextSetUp() {
        auto sim = std::make_unique<SimFixture>(Ports(), kCom);
        sim->reader().SetCapabilities(0x04);
        auto window = Start();
        QCOMPARE(SelectorItems(*window).size(), 3);
        sim.reset();
        window->InitReader();
        window->FillCardTypes();
        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QCOMPARE(f_.messages.boxes[0].text,
                 QString("Ошибка обращения к считывателю:\r\nНе удается открыть порт."));
        QCOMPARE(SelectorItems(*window).size(), 5);
    }
};

QTEST_MAIN(WindowWithReaderTest)
#include "WindowWithReaderTest.moc"
