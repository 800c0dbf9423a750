// Any card on the reader, end to end: the real window and device library against each device's
// emulation. With "Определять формат карты" on, a poll shows the card laid whatever type is
// selected; "Взять считанный код" puts it into the write fields, and the write of it is marked
// in the register as a copy of a card read.
#include <QAction>
#include <QComboBox>
#include <QtTest>
#include <algorithm>

#include "Fakes.h"
#include "IssuingWindow.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

class Desk : public IssuingWindow {
  public:
    explicit Desk(SimFixture::Speaks speaks) : IssuingWindow(speaks) {}
    using IssuingWindow::Console;
    using IssuingWindow::Decoded;
    using IssuingWindow::f_;
    using IssuingWindow::Shown;
    using IssuingWindow::sim_;
    using IssuingWindow::StartReader;
    using IssuingWindow::StopReader;
    using IssuingWindow::window_;
    using IssuingWindow::Write;

    // The program on HID 26, the reader's device chosen by [Reader] Device=`device`.
    void Open(const char* device, bool identify, bool locked = true) {
        WriteText(LibraryIni(), std::string("[Reader]\nDevice=") + device + "\n");
        window_ = f_.Start(
            std::string("Locked=") + (locked ? "1" : "0") +
                "\nCurrentCardType=2\nCardFlag=96\nIdentifyFormat=" + (identify ? "1" : "0") + "\n",
            "[HID26]\nFacility3=7\nNumber=10\n");
    }
    void Poll() {
        window_->Guarded([this] { window_->TimerTimer(); });
    }
    void Take() { window_->findChild<QAction*>("mnTakeRead")->trigger(); }
};

SimFixture::Speaks SpeaksOf(const QString& device) {
    if (device == "proxmark3") {
        return SimFixture::Speaks::Proxmark3;
    }
    if (device == "flipper") {
        return SimFixture::Speaks::Flipper;
    }
    return device == "chameleon" ? SimFixture::Speaks::Chameleon : SimFixture::Speaks::Native;
}

}  // namespace

class AnyCardTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<Desk> desk_;

    Desk& Open(const QString& device, bool identify, bool locked = true) {
        desk_ = std::make_unique<Desk>(SpeaksOf(device));
        if (!desk_->StartReader()) {
            throw std::runtime_error("no run folder");
        }
        desk_->Open(device.toLatin1().constData(), identify, locked);
        return *desk_;
    }

  private slots:
    void cleanup() {
        if (desk_) {
            desk_->StopReader();
        }
        desk_.reset();
        std::filesystem::remove(LibraryIni());
    }

    void pollShowsTheCardLaid_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("laid");
        QTest::addColumn<bool>("identify");
        QTest::addColumn<QString>("type");    // the read panel's "Тип карты"
        QTest::addColumn<QString>("number");  // empty: nothing read
        const char* devices[] = {"native", "proxmark3", "chameleon", "flipper"};
        for (const char* device : devices) {
            const bool chameleon = QString(device) == "chameleon";
            const bool flipper = QString(device) == "flipper";
            QTest::addRow("%s, EM-Marine", device)
                << device << "card em 0A0B0C 4660" << true << "EM-Marin"
                << "4660";
            QTest::addRow("%s, HID 26", device)
                << device << "card hid26 000007 11" << true << "HID 26"
                << "11";
            QTest::addRow("%s, HID 37", device)
                << device << "card hid37 05ABCD 12" << true << "HID 37"
                << "12";
            // The Chameleon Ultra reads no Motorola card; the Flipper Zero's Indala26 record
            // has no room for a facility above 511.
            QTest::addRow("%s, Motorola", device)
                << device << "card motorola 0001FF 13" << true << (chameleon ? "" : "Motorolla")
                << (chameleon ? "" : "13");
            QTest::addRow("%s, Motorola beyond 511", device)
                << device << "card motorola 0003FF 13" << true
                << (chameleon || flipper ? "" : "Motorolla") << (chameleon || flipper ? "" : "13");
            QTest::addRow("%s, nothing", device) << device << "remove" << true << ""
                                                 << "";
            // Off, as before: only the selected type's family is read.
            QTest::addRow("%s, EM-Marine, off", device)
                << device << "card em 0A0B0C 4660" << false << ""
                << "";
            QTest::addRow("%s, HID 26, off", device)
                << device << "card hid26 000007 11" << false << "26"
                << "11";
        }
    }

    void pollShowsTheCardLaid() {
        QFETCH(QString, device);
        QFETCH(QString, laid);
        QFETCH(bool, identify);
        QFETCH(QString, type);
        QFETCH(QString, number);
        auto& desk = Open(device, identify);
        QCOMPARE(desk.window_->findChild<QAction*>("mnIdentify")->isChecked(), identify);
        desk.Console(laid);
        desk.Poll();
        if (number.isEmpty()) {
            QCOMPARE(desk.Shown("lReadRez"), Text(protocol::kNackNoCard));
            QCOMPARE(desk.Shown("eRNum"), QString());
            return;
        }
        QCOMPARE(desk.Shown("lReadRez"), QString("Считана карта"));
        QCOMPARE(desk.Shown("eRType"), type);
        QCOMPARE(desk.Shown("eRNum"), number);
        QCOMPARE(desk.f_.sound.events.count("play READ.WAV"), 1);
        // The same card again is no new card; a code of another format is.
        desk.Poll();
        QCOMPARE(desk.f_.sound.events.count("play READ.WAV"), 1);
    }

    // A code read as one format and then as another is a new card for the read cue.
    void anotherFormatOfTheSameBytesIsANewCard() {
        auto& desk = Open("native", true);
        desk.Console("card em 000102 3");
        desk.Poll();
        desk.Console("card motorola 000102 3");
        desk.Poll();
        QCOMPARE(desk.Shown("eRType"), QString("Motorolla"));
        QCOMPARE(desk.f_.sound.events.count("play READ.WAV"), 2);
    }

    void theMenuItemIsKeptInTheSettings() {
        auto& desk = Open("native", false, false);
        auto* item = desk.window_->findChild<QAction*>("mnIdentify");
        item->trigger();
        QVERIFY(item->isChecked());
        QCOMPARE(desk.f_.Stored("Common", "IdentifyFormat"), std::string("1"));
        desk.Console("card em 0A0B0C 4660");
        desk.Poll();
        QCOMPARE(desk.Shown("eRType"), QString("EM-Marin"));
        item->trigger();
        QCOMPARE(desk.f_.Stored("Common", "IdentifyFormat"), std::string("0"));
    }

    // Read, take, write on a blank: the copy carries the card's code and the register says it
    // was copied; the next card, stepped on, is no copy.
    void aCardReadIsCopiedOntoABlank_data() {
        QTest::addColumn<QString>("device");
        QTest::newRow("native") << "native";
        QTest::newRow("proxmark3") << "proxmark3";
        QTest::newRow("chameleon") << "chameleon";
        QTest::newRow("flipper") << "flipper";
    }

    void aCardReadIsCopiedOntoABlank() {
        QFETCH(QString, device);
        auto& desk = Open(device, true, false);
        desk.Console("card em 0A0B0C 4660");
        desk.Poll();
        desk.Take();
        QVERIFY2(desk.f_.messages.boxes.empty(),
                 qPrintable(desk.f_.messages.boxes.empty() ? QString()
                                                           : desk.f_.messages.boxes[0].text));
        QCOMPARE(desk.window_->SelectedCardType(), ctEM4100);
        QCOMPARE(desk.Shown("eNum"), QString("4660"));
        QCOMPARE(desk.Shown("eF1") + desk.Shown("eF2") + desk.Shown("eF3"), QString("0A0B0C"));
        QCOMPARE(desk.f_.Stored("Common", "CurrentCardType"), std::string("1"));

        desk.Console("blank 5557");
        desk.Write();
        QCOMPARE(desk.Shown("lWriteRez"), QString("Карта записана успешно"));
        const auto card = desk.sim_->reader().CardOnReader();
        QVERIFY(card);
        const auto read = sim::ReadCode(&*card, transponder::Family::EmMarine);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(read.data.data()),
                            static_cast<qsizetype>(read.data.size())),
                 QByteArray::fromHex("0A0B0C1234"));
        auto rows = desk.f_.Rows();
        QCOMPARE(rows.size(), std::size_t{1});
        QCOMPARE(rows[0].outcome, RegisterOutcome::Issued);
        QVERIFY(rows[0].copiedFromCard);

        desk.Console("blank 5557");
        desk.Write();
        rows = desk.f_.Rows();
        QCOMPARE(rows.size(), std::size_t{2});
        QCOMPARE(rows[1].code.number, std::uint16_t{4661});
        QVERIFY(!rows[1].copiedFromCard);
    }

    // Locked settings keep the selected type: a card of another type is refused and nothing
    // changes; one of the selected type brings its code.
    void lockedSettingsKeepTheType() {
        auto& desk = Open("native", true, true);
        desk.Console("card em 0A0B0C 4660");
        desk.Poll();
        desk.Take();
        QCOMPARE(desk.f_.messages.boxes.size(), std::size_t{1});
        QCOMPARE(desk.f_.messages.boxes[0].kind, QString("warn"));
        QVERIFY2(desk.f_.messages.boxes[0].text.contains("снимите фиксацию"),
                 qPrintable(desk.f_.messages.boxes[0].text));
        QCOMPARE(desk.window_->SelectedCardType(), ctHID26);
        QCOMPARE(desk.Shown("eNum"), QString("10"));
        QCOMPARE(desk.f_.Stored("HID26", "Number"), std::string("10"));

        desk.Console("card hid26 000009 77");
        desk.Poll();
        desk.Take();
        QCOMPARE(desk.f_.messages.boxes.size(), std::size_t{1});
        QCOMPARE(desk.Shown("eNum"), QString("77"));
        QCOMPARE(desk.Shown("eF3"), QString("09"));
    }

    // With the item on, the read before a write finds an issued card whatever its format: an
    // EM-Marine card laid while HID 26 is selected is asked about, Нет leaves it as it is, Да
    // writes it and the register marks the EM code overwritten.
    void anIssuedCardOfAnotherFormatIsAskedAbout_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }

    void anIssuedCardOfAnotherFormatIsAskedAbout() {
        QFETCH(bool, yes);
        auto& desk = Open("native", true, false);
        desk.Console("card em 0A0B0C 4660");
        desk.Poll();
        desk.Take();
        desk.Console("blank 5557");
        desk.Write();
        QCOMPARE(desk.Shown("lWriteRez"), QString("Карта записана успешно"));
        const QByteArray emCode = QByteArray::fromHex("0A0B0C1234");
        QCOMPARE(desk.Decoded(ctEM4100), emCode);

        auto* selector = desk.window_->findChild<QComboBox*>("cbType");
        selector->setCurrentIndex(selector->findData(int{ctHID26}));
        QCOMPARE(desk.window_->SelectedCardType(), ctHID26);
        desk.f_.messages.answers = {yes};
        desk.Write();

        const auto& boxes = desk.f_.messages.boxes;
        QCOMPARE(std::count_if(boxes.begin(), boxes.end(),
                               [](const auto& box) { return box.kind == "ask"; }),
                 1);
        const auto& question = boxes.back().text;
        QVERIFY2(question.contains("0A 0B 0C") && question.contains("4660"), qPrintable(question));
        auto rows = desk.f_.Rows();
        if (!yes) {
            QCOMPARE(desk.Decoded(ctEM4100), emCode);
            QCOMPARE(rows.size(), std::size_t{1});
            QCOMPARE(rows[0].outcome, RegisterOutcome::Issued);
            return;
        }
        QCOMPARE(desk.Shown("lWriteRez"), QString("Карта записана успешно"));
        QCOMPARE(desk.Decoded(ctHID26), QByteArray::fromHex("1A000007000A"));
        QCOMPARE(rows.size(), std::size_t{2});
        QCOMPARE(rows[0].outcome, RegisterOutcome::Overwritten);
        QCOMPARE(rows[0].replacedBy, rows[1].id);
        QCOMPARE(rows[1].outcome, RegisterOutcome::Issued);
    }

    void nothingReadIsNothingToTake() {
        auto& desk = Open("native", true, false);
        desk.Take();
        QCOMPARE(desk.f_.messages.boxes.size(), std::size_t{1});
        QVERIFY2(desk.f_.messages.boxes[0].text.contains("Нет считанной карты"),
                 qPrintable(desk.f_.messages.boxes[0].text));
        QCOMPARE(desk.Shown("eNum"), QString("10"));
    }
};

QTEST_MAIN(AnyCardTest)
#include "AnyCardTest.moc"
