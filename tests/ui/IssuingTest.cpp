// Issuing cards end to end: the real window and device library write blanks that lie on the
// virtual reader-writer, and each card is then decoded from its stored blocks by the card model.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>
#include <memory>

#include "FileReplacements.h"
#include "IssuingWindow.h"
#include "SqlCardRegister.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

constexpr int k5557 = 0x60;  // card flag: base chip 5557, no password, no protection

const char* Section(TCardType type) {
    return TData::CardSection(type);
}

}  // namespace

class IssuingTest : public QObject, private IssuingWindow {
    Q_OBJECT

  private slots:
    void init() { QVERIFY(StartReader()); }

    void cleanup() { StopReader(); }

    void doubleClickWritesOneCard() {
        Start(ctEM4100, k5557, "Facility1=1\nNumber=20\n");
        Console("blank 5557");
        auto* button = window_->findChild<QPushButton*>("btnWrite");
        // What the window system sends for the second click of a double click.
        const auto secondClick = [button] {
            const QPointF middle = button->rect().center();
            QMouseEvent press(QEvent::MouseButtonDblClick, middle, button->mapToGlobal(middle),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(button, &press);
            QTest::mouseRelease(button, Qt::LeftButton);
        };
        // The clicks reach the button before the window runs its event loop again, as they do
        // while the first write blocks it.
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        secondClick();
        QTest::keyClick(window_->findChild<QLineEdit*>("eNum"), Qt::Key_Return);
        QTest::qWait(300);
        QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
        QCOMPARE(f_.Rows().size(), std::size_t{1});
        QCOMPARE(int{f_.Rows()[0].code.number}, 20);
        QCOMPARE(Shown("eNum"), QString("21"));
        // Once the result shows, the next press writes the next card.
        QVERIFY(button->isEnabled());
        Console("blank 5557");
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::qWait(300);
        QCOMPARE(f_.Rows().size(), std::size_t{2});
        QCOMPARE(Shown("eNum"), QString("22"));
        // A double click is one press even when the write is over before its second click: the
        // first click, then the window system's double click.
        Console("blank 5557");
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::qWait(100);
        secondClick();
        QTest::qWait(300);
        QCOMPARE(f_.Rows().size(), std::size_t{3});
        QCOMPARE(Shown("eNum"), QString("23"));
    }

    void issuesTenCardsInARow_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("blank");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QByteArray>("facility");  // the prefix the reader reports, F1 F2 F3
        QTest::addColumn<int>("start");
        QTest::newRow("EM-Marine")
            << int{ctEM4100} << "blank 5557" << k5557 << QByteArray::fromHex("123456") << 100;
        QTest::newRow("EM-Marine on Q5")
            << int{ctEM4100} << "blank q5" << 0x00 << QByteArray::fromHex("000001") << 0;
        QTest::newRow("HID 26") << int{ctHID26} << "blank 5557" << k5557
                                << QByteArray::fromHex("1A00007B") << 1000;
        QTest::newRow("HID 34") << int{ctHID34} << "blank 5551" << 0x20
                                << QByteArray::fromHex("22001234") << 65000;
        QTest::newRow("HID 37") << int{ctHID37} << "blank 5554" << 0x40
                                << QByteArray::fromHex("2505ABCD") << 7;
        QTest::newRow("Motorola") << int{ctMotorola} << "blank 5557" << k5557
                                  << QByteArray::fromHex("0003FF") << 500;
    }

    void issuesTenCardsInARow() {
        QFETCH(int, type);
        QFETCH(QString, blank);
        QFETCH(int, flag);
        QFETCH(QByteArray, facility);
        QFETCH(int, start);
        const auto f = facility.right(3);
        Start(static_cast<TCardType>(type), flag,
              "Facility1=" + std::to_string(std::uint8_t(f[0])) +
                  "\nFacility2=" + std::to_string(std::uint8_t(f[1])) + "\nFacility3=" +
                  std::to_string(std::uint8_t(f[2])) + "\nNumber=" + std::to_string(start) + "\n");

        for (int i = 0; i < 10; ++i) {
            Console(blank);
            // The entry is as stored: the press writes the settings once, for the step-on.
            FileReplacements replacements(f_.Ini());
            Write();
            QCOMPARE(replacements.Count(), 1);
            const int number = start + i;
            QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
            QCOMPARE(window_->findChild<QLabel*>("lWriteRez")->palette().color(QPalette::Window),
                     QColor(0, 128, 0));
            QCOMPARE(Decoded(static_cast<TCardType>(type)),
                     facility + char(number >> 8) + char(number & 0xFF));
            QCOMPARE(f_.Stored(Section(static_cast<TCardType>(type)), "Number"),
                     std::to_string(number + 1));
            QCOMPARE(f_.Stored("Common", "CountOk"), std::to_string(i + 1));
            QCOMPARE(Shown("eNum"), QString::number(number + 1));
            QCOMPARE(Shown("eCntAll"), QString::number(i + 1));
            QCOMPARE(Shown("eCntOk"), QString::number(i + 1));
            QCOMPARE(Shown("eCntErr"), QString("0"));
        }
        QCOMPARE(f_.sound.events.count("play WRITE.WAV"), 10);
        QCOMPARE(f_.sound.events.count("play READ.WAV"), 0);  // a read-back is no poll

        // The register holds every card, ready for the access-control software.
        const auto rows = f_.Rows();
        QCOMPARE(rows.size(), std::size_t{10});
        for (int i = 0; i < 10; ++i) {
            const auto& row = rows[static_cast<std::size_t>(i)];
            QCOMPARE(row.outcome, RegisterOutcome::Issued);
            QCOMPARE(int{row.code.type}, type);
            QCOMPARE(row.code.facility[0], std::uint8_t(f[0]));
            QCOMPARE(row.code.facility[1], std::uint8_t(f[1]));
            QCOMPARE(row.code.facility[2], std::uint8_t(f[2]));
            QCOMPARE(int{row.code.number}, start + i);
            QCOMPARE(int{row.cardFlag}, flag);
            QCOMPARE(row.station.host, QString("desk-1"));
            QVERIFY(!row.approvedRepeat);
        }
        QVERIFY(window_->LastReadCode.empty());
        QVERIFY(f_.messages.boxes.empty());
    }

    void failedWriteLeavesTheNumber_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("read");  // lReadRez afterwards; empty: no read took place

        // Once step 2 has been sent, the card may carry the code whatever the reader answered.
        const QString mayCarry = ". Карта может нести этот код.";
        const QString verify = "3: Ошибка верификации записи" + mayCarry;
        QTest::newRow("step 1 refused")
            << "blank 5557; fault nack 4 on 21 once" << k5557 << "1: " + Text(4) << "";
        QTest::newRow("step 1 answers 0")
            << "blank 5557; fault nack 0 on 21 once" << k5557 << "1: " + Text(0) << "";
        QTest::newRow("step 2 refused") << "blank 5557; fault nack 4 on 22 once" << k5557
                                        << "2: " + Text(4).chopped(1) + mayCarry << "";
        QTest::newRow("step 2 unanswered") << "blank 5557; fault silence on 22 once" << k5557
                                           << "2: " + Text(255).chopped(1) + mayCarry << "";
        QTest::newRow("step 2 garbled") << "blank 5557; fault checksum on 22 once" << k5557
                                        << "2: " + Text(248).chopped(1) + mayCarry << "";
        QTest::newRow("password blank, no password flag")
            << "blank 5557 password 1234ABCD" << k5557 << "1: " + Text(7) << "";
        QTest::newRow("read-only card") << "card hid26 00007B 1" << k5557 << "1: " + Text(5) << "";
        QTest::newRow("no card") << "remove" << k5557 << "1: " + Text(6) << "";
        QTest::newRow("silent reader")
            << "blank 5557; fault silence" << k5557 << "1: " + Text(255) << "";
        QTest::newRow("taken off before the read-back")
            << "blank 5557; after-write remove" << k5557 << verify << Text(6);
        QTest::newRow("reads back as HID 26")
            << "blank 5557; after-write card hid26 00007B 1" << k5557 << verify << "Считана карта";
        QTest::newRow("flag names another chip")
            << "blank 5557" << 0x00 << verify << Text(6);  // a Q5 word means nothing to a 5557
    }

    void failedWriteLeavesTheNumber() {
        QFETCH(QString, console);
        QFETCH(int, flag);
        QFETCH(QString, written);
        QFETCH(QString, read);
        Start(ctHID34, flag, "Facility2=18\nFacility3=52\nNumber=77\n");
        Console(console);
        Write();
        QCOMPARE(Shown("lWriteRez"), written);
        QCOMPARE(window_->findChild<QLabel*>("lWriteRez")->toolTip(), written);
        QCOMPARE(window_->findChild<QLabel*>("lWriteRez")->palette().color(QPalette::Window),
                 QColor(255, 0, 0));
        QCOMPARE(Shown("lReadRez"), read.isEmpty() ? QString("Чтения не производилось.") : read);
        QCOMPARE(f_.Stored("HID34", "Number"), std::string("77"));
        QCOMPARE(f_.Stored("Common", "CountOk"), std::string());
        QCOMPARE(Shown("eCntErr"), QString("1"));
        QCOMPARE(Shown("eCntOk"), QString("0"));
        QCOMPARE(f_.sound.events.last(), QString("play ERROR.WAV"));
        QVERIFY(f_.messages.boxes.empty());
        const int step = written.left(1).toInt();
        auto rows = f_.Rows();
        QCOMPARE(rows.size(), std::size_t{1});
        QCOMPARE(rows[0].outcome,
                 step == 1 ? RegisterOutcome::Failed : RegisterOutcome::Unverified);
        QCOMPARE(rows[0].failedStep, step);
        const QString reason = step == 1   ? written.mid(3)
                               : step == 2 ? written.mid(3).chopped(28)  // the note on the card
                                           : QString("Ошибка верификации записи");
        QCOMPARE(rows[0].resultText, reason);
        QCOMPARE(int{rows[0].code.number}, 77);
        // What stays visible once the result line is cut off or replaced.
        QCOMPARE(Shown("StatusText"),
                 step == 1 ? QString()
                           : QString("Карта могла получить код 00 12 34, номер 77: повторная "
                                     "запись этого кода потребует подтверждения."));

        // The next blank gets the number the failed one should have had. Without a question only
        // when nothing reached the first card; otherwise the operator must say yes (No is the
        // default, and then nothing is sent).
        Console("fault off; after-write off; blank 5557");
        if (flag != k5557) {
            return;
        }
        Write();
        if (step > 1) {
            QCOMPARE(f_.messages.boxes.size(), size_t{1});
            QCOMPARE(f_.messages.boxes[0].kind, QString("ask"));
            QVERIFY(f_.messages.boxes[0].text.contains("запись не подтверждена"));
            QCOMPARE(Decoded(ctHID34), QByteArray());  // still a blank
            QCOMPARE(f_.Stored("HID34", "Number"), std::string("77"));
            QCOMPARE(f_.Rows().size(), std::size_t{1});
            f_.messages.answers = {false, true};
            Write();
            QCOMPARE(f_.messages.boxes.size(), size_t{2});
        } else {
            QVERIFY(f_.messages.boxes.empty());
        }
        QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
        QCOMPARE(Decoded(ctHID34), QByteArray::fromHex("22001234004D"));
        rows = f_.Rows();
        QCOMPARE(rows.size(), std::size_t{2});
        QCOMPARE(rows[1].outcome, RegisterOutcome::Issued);
        QCOMPARE(int{rows[1].code.number}, 77);
        QCOMPARE(rows[1].approvedRepeat, step > 1);
        QCOMPARE(Shown("StatusText"), QString());
    }

    // The operator puts the card whose write failed after step 2 back on the reader and presses
    // the button again: that card already carries the code, so no second card gets it and there
    // is nothing to ask; the first attempt ends as issued.
    void sameCardAgainNeedsNoQuestion_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("step 2 unanswered") << "fault silence on 12 once";
        QTest::newRow("step 2 refused after writing") << "fault nack 5 on 12 once";
    }

    void sameCardAgainNeedsNoQuestion() {
        QFETCH(QString, fault);
        Start(ctEM4100, k5557, "Facility1=1\nFacility2=2\nFacility3=3\nNumber=3000\n");
        Console("blank 5557; " + fault);
        Write();
        QVERIFY(Shown("lWriteRez").startsWith("2: "));
        QCOMPARE(Decoded(ctEM4100), QByteArray::fromHex("0102030BB8"));  // it did reach the card

        Console("fault off");
        Write();
        QVERIFY(f_.messages.boxes.empty());
        QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
        QCOMPARE(f_.Stored("EM4100", "Number"), std::string("3001"));
        // The failed attempt's row stays as it was, marked as overwritten by the one that
        // verified: one holder of the code.
        const auto rows = f_.Rows();
        QCOMPARE(rows.size(), std::size_t{2});
        QCOMPARE(rows[0].outcome, RegisterOutcome::Overwritten);
        QCOMPARE(rows[0].failedStep, 2);
        QCOMPARE(rows[0].replacedBy, rows[1].id);
        QCOMPARE(rows[1].outcome, RegisterOutcome::Issued);
        QVERIFY(!rows[1].approvedRepeat);

        // A fresh blank for the same code is a second card: that needs a yes.
        AppData->SetNumber(ctEM4100, 3000);
        window_->RefreshCodePanel();
        Console("blank 5557");
        Write();
        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QVERIFY(f_.messages.boxes[0].text.contains("Карта с этим кодом уже выдана"));
        QCOMPARE(Decoded(ctEM4100), QByteArray());
    }

    void lastNumberIsWrittenOnceThenWarns() {
        Start(ctMotorola, k5557, "Facility2=3\nFacility3=255\nNumber=65534\n");
        Console("blank 5557");
        Write();
        QCOMPARE(f_.Stored("Motorolla", "Number"), std::string("65535"));
        Console("blank 5557");
        Write();
        QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
        QCOMPARE(Decoded(ctMotorola), QByteArray::fromHex("0003FFFFFF"));
        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QCOMPARE(f_.messages.boxes[0].text,
                 QString("Номер карты достиг максимально возможного значения. Измените "
                         "фасилити-код и (или) задайте новое значение кода карты."));
        QCOMPARE(f_.Stored("Motorolla", "Number"), std::string("65535"));
        QCOMPARE(f_.Stored("Common", "CountOk"), std::string("1"));
        QCOMPARE(window_->GoodWrites, 1);
        QCOMPARE(f_.sound.events.mid(f_.sound.events.size() - 4),
                 QStringList({"stop", "play WRITE.WAV", "stop", "play ATTENTION.WAV"}));
        const auto rows = f_.Rows();
        QCOMPARE(rows.size(), std::size_t{2});
        QCOMPARE(int{rows[0].code.number}, 65534);
        QCOMPARE(int{rows[1].code.number}, 65535);
        QCOMPARE(rows[1].outcome, RegisterOutcome::Issued);
    }

    void refusedBeforeAnyExchange_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no card type") << int{ctNone} << ""
                                      << "Не задан тип карты.";
        QTest::newRow("number out of range")
            << int{ctEM4100} << "70000"
            << "Номер карты должен быть в диапазоне от 0 до 65535.";
    }

    void refusedBeforeAnyExchange() {
        QFETCH(int, type);
        QFETCH(QString, number);
        QFETCH(QString, warning);
        window_ = f_.Start("Locked=0\nCurrentCardType=" + std::to_string(type) + "\n");
        Console("blank 5557");
        if (!number.isEmpty()) {
            window_->findChild<QLineEdit*>("eNum")->setText(number);
        }
        const int requests = sim_->server().Requests();
        Write();
        QCOMPARE(sim_->server().Requests(), requests);
        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QCOMPARE(f_.messages.boxes[0].text, warning);
        QCOMPARE(Shown("lWriteRez"), QString("Записи не производилось."));
        QCOMPARE(window_->FailedWrites, 0);
        QVERIFY(!f_.sound.events.contains("play ERROR.WAV"));
        QVERIFY(!std::filesystem::exists(*f_.dir / "velmora.db"));
    }

    void repeatOfAnIssuedCode_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("No, the default, sends nothing") << false;
        QTest::newRow("Yes writes and records") << true;
    }

    void repeatOfAnIssuedCode() {
        QFETCH(bool, yes);
        Start(ctEM4100, k5557, "Facility3=9\nNumber=300\n");
        Console("blank 5557");
        Write();
        // As after an INI restored from a backup: the number is one the register has issued.
        AppData->SetNumber(ctEM4100, 300);
        window_->RefreshCodePanel();
        Console("blank 5557");
        f_.messages.answers = {yes};
        Write();

        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QCOMPARE(f_.messages.boxes[0].kind, QString("ask"));
        QVERIFY(f_.messages.boxes[0].text.contains("Карта с этим кодом уже выдана"));
        QVERIFY(f_.messages.boxes[0].text.contains("desk-1"));
        const auto rows = f_.Rows();
        if (!yes) {
            QCOMPARE(Decoded(ctEM4100), QByteArray());  // the card on the reader is still blank
            QCOMPARE(f_.Stored("EM4100", "Number"), std::string("300"));
            QCOMPARE(f_.Stored("Common", "CountOk"), std::string("1"));
            QCOMPARE(Shown("eCntErr"), QString("0"));
            QCOMPARE(rows.size(), std::size_t{1});
            QCOMPARE(f_.sound.events.count("play ERROR.WAV"), 0);
            return;
        }
        QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
        QCOMPARE(Decoded(ctEM4100), QByteArray::fromHex("000009012C"));
        QCOMPARE(f_.Stored("EM4100", "Number"), std::string("301"));
        QCOMPARE(f_.Stored("Common", "CountOk"), std::string("2"));
        QCOMPARE(rows.size(), std::size_t{2});
        QCOMPARE(rows[1].outcome, RegisterOutcome::Issued);
        QCOMPARE(int{rows[1].code.number}, 300);
        QVERIFY(rows[1].approvedRepeat);
    }

    void registerThatCannotBeOpenedRefusesTheWrite() {
        std::filesystem::create_directory(*f_.dir / "velmora.db");
        Start(ctEM4100, k5557, "Number=12\n");
        Console("blank 5557");
        const int requests = sim_->server().Requests();
        Write();
        // Only the read of the card on the reader went out; nothing to write with.
        QCOMPARE(sim_->server().Requests(), requests + 1);
        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QCOMPARE(f_.messages.boxes[0].kind, QString("error"));
        const auto& text = f_.messages.boxes[0].text;
        QVERIFY2(text.startsWith("Не удается открыть журнал выпуска карт (" +
                                 QString::fromStdString((*f_.dir / "velmora.db").string())),
                 qPrintable(text));
        QVERIFY(
            text.endsWith("Карта не записана: без записи в журнале выпуска карты не выдаются."));
        QCOMPARE(Shown("lWriteRez"), QString("Записи не производилось."));
        QCOMPARE(f_.Stored("EM4100", "Number"), std::string("12"));
        QCOMPARE(window_->FailedWrites, 0);
        QCOMPARE(window_->GoodWrites, 0);
        QVERIFY(!f_.sound.events.contains("play ERROR.WAV"));
    }

    void missingWriteCueStillStepsTheNumberOn() {
        std::filesystem::remove(*f_.dir / "WRITE.WAV");
        Start(ctEM4100, k5557, "Number=41\n");
        Console("blank 5557");
        Write();
        QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
        QCOMPARE(f_.Stored("EM4100", "Number"), std::string("42"));
        QCOMPARE(f_.Stored("Common", "CountOk"), std::string("1"));
        QCOMPARE(Shown("eNum"), QString("42"));
        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QCOMPARE(f_.messages.boxes[0].kind, QString("error"));
        QVERIFY(f_.messages.boxes[0].text.contains("WRITE.WAV"));
    }

    // Return that confirms a choice of card type, or closes the selector's list, belongs to the
    // selector: it must not write a card of the type just chosen.
    void keyboardTypeChoiceWritesNothing_data() {
        QTest::addColumn<bool>("openList");
        QTest::newRow("arrow key on the closed selector") << false;
        QTest::newRow("open list, arrow key, Return") << true;
    }

    void keyboardTypeChoiceWritesNothing() {
        QFETCH(bool, openList);
        window_ = f_.Start("Locked=0\nCurrentCardType=1\nCardFlag=96\n");
        Console("blank 5557");
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        auto* box = window_->findChild<QComboBox*>("cbType");
        box->setFocus();
        if (openList) {
            QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
            QTRY_VERIFY(box->view()->isVisible());
            QTest::keyClick(box->view(), Qt::Key_Down);
            QTest::keyClick(box->view(), Qt::Key_Return);
            QTRY_VERIFY(!box->view()->isVisible());
        } else {
            QTest::keyClick(box, Qt::Key_Down);
            QTest::keyClick(box, Qt::Key_Return);
        }
        QTest::qWait(300);  // a button pressed by the key would click after 100 ms
        QCOMPARE(box->currentText(), QString("HID 26"));
        QCOMPARE(Shown("lWriteRez"), QString("Записи не производилось."));
        QCOMPARE(Decoded(ctHID26), QByteArray());
        QVERIFY(f_.Rows().empty());
    }

    void returnOnAFocusedButtonPressesThatButton() {
        Start(ctEM4100, k5557, "Number=5\n");
        Console("blank 5557");
        Write();
        QCOMPARE(Shown("eCntOk"), QString("1"));
        Console("blank 5557");
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        auto* reset = window_->findChild<QPushButton*>("btnReset");
        reset->setFocus();
        QTest::keyClick(reset, Qt::Key_Return);
        QTRY_COMPARE(Shown("eCntOk"), QString("0"));
        QTest::qWait(300);
        QCOMPARE(Decoded(ctEM4100), QByteArray());
        QCOMPARE(f_.Stored("EM4100", "Number"), std::string("6"));

        auto* write = window_->findChild<QPushButton*>("btnWrite");
        write->setFocus();
        QTest::keyClick(write, Qt::Key_Return);
        QTRY_COMPARE(f_.Stored("EM4100", "Number"), std::string("7"));
        QCOMPARE(Decoded(ctEM4100), QByteArray::fromHex("0000000006"));
    }

    // After an issued card whose next number the settings file could not take, the number is
    // owed, never lost: no card gets the code twice, and the next press once the file can be
    // written again writes the next number without a question.
    void aNumberThatCouldNotBeStoredIsStoredWithTheNextPress() {
        Start(ctEM4100, k5557, "Number=20\n");
        const auto setWritable = [this](bool writable) {
            std::filesystem::permissions(
                f_.Ini(),
                writable ? std::filesystem::perms::owner_write : std::filesystem::perms::all,
                writable ? std::filesystem::perm_options::add
                         : std::filesystem::perm_options::remove);
            std::filesystem::permissions(f_.Ini(), std::filesystem::perms::owner_read,
                                         std::filesystem::perm_options::add);
        };
        Console("blank 5557");
        Write();
        QCOMPARE(Shown("eNum"), QString("21"));
        setWritable(false);
        Console("blank 5557");
        Write();
        QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
        QCOMPARE(f_.Rows().size(), std::size_t{2});
        QVERIFY2(Shown("StatusText").contains("номер следующей карты не сохранен"),
                 qPrintable(Shown("StatusText")));
        QCOMPARE(Shown("eNum"), QString("21"));

        // The file still refuses: nothing is written, the operator is told why in Russian.
        const auto boxes = f_.messages.boxes.size();
        Console("blank 5557");
        Write();
        QCOMPARE(f_.Rows().size(), std::size_t{2});
        QCOMPARE(f_.messages.boxes.size(), boxes + 1);
        QCOMPARE(f_.messages.boxes.back().kind, QString("warn"));
        QVERIFY(f_.messages.boxes.back().text.contains("не сохранен"));
        QCOMPARE(Decoded(ctEM4100), QByteArray());

        setWritable(true);
        Write();
        QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
        const auto rows = f_.Rows();
        QCOMPARE(rows.size(), std::size_t{3});
        QCOMPARE(int{rows[2].code.number}, 22);
        QCOMPARE(rows[2].outcome, RegisterOutcome::Issued);
        QVERIFY(std::none_of(f_.messages.boxes.begin(), f_.messages.boxes.end(),
                             [](const Box& box) { return box.kind == "ask"; }));
        QCOMPARE(f_.Stored("EM4100", "Number"), std::string("23"));
        QCOMPARE(Shown("eNum"), QString("23"));
        QCOMPARE(Shown("StatusText"), QString());
    }

    void enterPressesTheWriteButton() {
        Start(ctEM4100, k5557, "Number=5\n");
        Console("blank 5557");
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QTest::keyClick(window_->findChild<QLineEdit*>("eNum"), Qt::Key_Return);
        QTRY_COMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
        QCOMPARE(f_.Stored("EM4100", "Number"), std::string("6"));
    }
};

QTEST_MAIN(IssuingTest)
#include "IssuingTest.moc"
