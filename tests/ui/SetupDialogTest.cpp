#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>
#include <limits>
#include <memory>
#include <optional>

#include "Data.h"
#include "Fakes.h"
#include "IniDocument.h"
#include "NumberEdit.h"
#include "RadioGroup.h"
#include "Setup.h"
#include "TempDir.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

constexpr const char* kKeys[] = {"Port",         "TotalTimeout", "NextCharTimeout",
                                 "ReadInterval", "CardFlag",     "FacilityFormat"};

// Types as the operator would, one key at a time; '\b' is Backspace.
void Type(QWidget* widget, const QString& keys) {
    for (const QChar c : keys) {
        if (c == u'\b') {
            QTest::keyClick(widget, Qt::Key_Backspace);
        } else {
            const auto code =
                c.unicode() < 0x80 ? static_cast<Qt::Key>(c.toUpper().unicode()) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Click, widget, code, QString(c), Qt::NoModifier);
        }
    }
}

// The text of the checked button of a group, or "none".
QString Checked(const QWidget* group) {
    for (const auto* button : group->findChildren<QRadioButton*>()) {
        if (button->isChecked()) {
            return button->text();
        }
    }
    return QStringLiteral("none");
}

QString ValueText(const NumberEdit& edit) {
    const auto value = edit.Value();
    return value ? QString::number(*value) : QStringLiteral("none");
}

}  // namespace

class SetupDialogTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<AppDataScope> appData_;
    FakeMessages messages_;
    std::unique_ptr<TSetupDialog> dialog_;

    std::filesystem::path Ini() const { return *dir_ / "velmora.ini"; }

    // Loads the settings from the given INI text, as the program does at start, and opens the
    // dialog on them.
    TSetupDialog& Open(const std::string& ini = {}) {
        if (!ini.empty()) {
            WriteText(Ini(), ini);
        }
        appData_ = std::make_unique<AppDataScope>(Ini());
        return Reopen();
    }

    // A new dialog for each opening, as the main window makes it.
    TSetupDialog& Reopen() {
        dialog_ = std::make_unique<TSetupDialog>(messages_);
        dialog_->show();
        return *dialog_;
    }

    template <typename T>
    T* W(const char* name) const {
        auto* widget = dialog_->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) {
            qFatal("no control %s", name);
        }
        return widget;
    }

    // What the controls show, in one line.
    QString Shown() const {
        const auto* port = W<QComboBox>("cbPort");
        return QStringLiteral("port=%1 times=%2,%3,%4 passw=%5 protect=%6 chip=%7 fmt=%8")
            .arg(port->currentIndex() < 0 ? QStringLiteral("none") : port->currentText(),
                 W<NumberEdit>("edTotalTimeout")->text(), W<NumberEdit>("edCharTimeout")->text(),
                 W<NumberEdit>("edReadInterval")->text())
            .arg(int{W<QCheckBox>("cbFlgPassw")->isChecked()})
            .arg(int{W<QCheckBox>("cbFlgProtect")->isChecked()})
            .arg(Checked(W<RadioGroup>("rgFlgType")), Checked(W<RadioGroup>("rgFmt")));
    }

    // The dialog's six keys as the INI file holds them.
    QString Stored() const {
        const IniDocument ini(ReadText(Ini()));
        QStringList keys;
        for (const char* key : kKeys) {
            keys << QStringLiteral("%1=%2").arg(
                key, QString::fromStdString(ini.Get("Common", key).value_or("?")));
        }
        return keys.join(u' ');
    }

    // The same six settings as AppData holds them.
    QString InMemory() const {
        return QStringLiteral(
                   "Port=%1 TotalTimeout=%2 NextCharTimeout=%3 ReadInterval=%4 "
                   "CardFlag=%5 FacilityFormat=%6")
            .arg(AppData->Port())
            .arg(AppData->TotalTimeout())
            .arg(AppData->NextCharTimeout())
            .arg(AppData->ReadInterval())
            .arg(AppData->CardFlag())
            .arg(AppData->FacilityFormat());
    }

    // Clears the field with the keyboard and types the new text.
    void Retype(const char* field, const QString& text) {
        auto* edit = W<NumberEdit>(field);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        Type(edit, text);
    }

    void PressOk() { QTest::mouseClick(W<QPushButton>("Button1"), Qt::LeftButton); }

  private slots:
    void init() {
        dir_ = std::make_unique<TempDir>();
        messages_ = FakeMessages{};
    }

    void cleanup() {
        dialog_.reset();
        appData_.reset();
        dir_.reset();
    }

    void opensOnStoredSettingsAndOkStoresThem_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        QTest::newRow("no file: the defaults")
            << ""
            << "port=COM1 times=500,500,3000 passw=0 protect=0 chip=Sokymat Q5 "
               "fmt=Шестнадцатеричный"
            << "Port=1 TotalTimeout=500 NextCharTimeout=500 ReadInterval=3000 CardFlag=0 "
               "FacilityFormat=0";
        QTest::newRow("port 0 selects no item and stores 0")
            << "[Common]\nPort=0\n"
            << "port=none times=500,500,3000 passw=0 protect=0 chip=Sokymat Q5 "
               "fmt=Шестнадцатеричный"
            << "Port=0 TotalTimeout=500 NextCharTimeout=500 ReadInterval=3000 CardFlag=0 "
               "FacilityFormat=0";
        QTest::newRow("port 17 selects no item and stores 0")
            << "[Common]\nPort=17\n"
            << "port=none times=500,500,3000 passw=0 protect=0 chip=Sokymat Q5 "
               "fmt=Шестнадцатеричный"
            << "Port=0 TotalTimeout=500 NextCharTimeout=500 ReadInterval=3000 CardFlag=0 "
               "FacilityFormat=0";
        QTest::newRow("port 16 is the last item")
            << "[Common]\nPort=16\n"
            << "port=COM16 times=500,500,3000 passw=0 protect=0 chip=Sokymat Q5 "
               "fmt=Шестнадцатеричный"
            << "Port=16 TotalTimeout=500 NextCharTimeout=500 ReadInterval=3000 CardFlag=0 "
               "FacilityFormat=0";
        QTest::newRow("card flag 31 ticks both and drops bits 1, 3, 4")
            << "[Common]\nCardFlag=31\n"
            << "port=COM1 times=500,500,3000 passw=1 protect=1 chip=Sokymat Q5 "
               "fmt=Шестнадцатеричный"
            << "Port=1 TotalTimeout=500 NextCharTimeout=500 ReadInterval=3000 CardFlag=5 "
               "FacilityFormat=0";
        QTest::newRow("card flag 224: chip 7 selects 5557 and stores 3")
            << "[Common]\nCardFlag=224\n"
            << "port=COM1 times=500,500,3000 passw=0 protect=0 chip=5557 fmt=Шестнадцатеричный"
            << "Port=1 TotalTimeout=500 NextCharTimeout=500 ReadInterval=3000 CardFlag=96 "
               "FacilityFormat=0";
        QTest::newRow("card flag 69: 5554 with both bits")
            << "[Common]\nCardFlag=69\n"
            << "port=COM1 times=500,500,3000 passw=1 protect=1 chip=5554 fmt=Шестнадцатеричный"
            << "Port=1 TotalTimeout=500 NextCharTimeout=500 ReadInterval=3000 CardFlag=69 "
               "FacilityFormat=0";
        QTest::newRow("card flag 34: 5551, bit 1 dropped")
            << "[Common]\nCardFlag=34\n"
            << "port=COM1 times=500,500,3000 passw=0 protect=0 chip=5551 fmt=Шестнадцатеричный"
            << "Port=1 TotalTimeout=500 NextCharTimeout=500 ReadInterval=3000 CardFlag=32 "
               "FacilityFormat=0";
        QTest::newRow("facility format 1 is decimal")
            << "[Common]\nFacilityFormat=1\n"
            << "port=COM1 times=500,500,3000 passw=0 protect=0 chip=Sokymat Q5 fmt=Десятичный"
            << "Port=1 TotalTimeout=500 NextCharTimeout=500 ReadInterval=3000 CardFlag=0 "
               "FacilityFormat=1";
        QTest::newRow("facility format 2 selects decimal and stores 1")
            << "[Common]\nFacilityFormat=2\n"
            << "port=COM1 times=500,500,3000 passw=0 protect=0 chip=Sokymat Q5 fmt=Десятичный"
            << "Port=1 TotalTimeout=500 NextCharTimeout=500 ReadInterval=3000 CardFlag=0 "
               "FacilityFormat=1";
        QTest::newRow("zero and negative times are kept as they are")
            << "[Common]\nTotalTimeout=0\nNextCharTimeout=-5\nReadInterval=-2147483648\n"
            << "port=COM1 times=0,-5,-2147483648 passw=0 protect=0 chip=Sokymat Q5 "
               "fmt=Шестнадцатеричный"
            << "Port=1 TotalTimeout=0 NextCharTimeout=-5 ReadInterval=-2147483648 CardFlag=0 "
               "FacilityFormat=0";
        QTest::newRow("largest times")
            << "[Common]\nTotalTimeout=2147483647\nReadInterval=$7FFFFFFF\n"
            << "port=COM1 times=2147483647,500,2147483647 passw=0 protect=0 chip=Sokymat Q5 "
               "fmt=Шестнадцатеричный"
            << "Port=1 TotalTimeout=2147483647 NextCharTimeout=500 ReadInterval=2147483647 "
               "CardFlag=0 FacilityFormat=0";
    }

    void opensOnStoredSettingsAndOkStoresThem() {
        QFETCH(QString, ini);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        auto& dialog = Open(ini.toStdString());
        QCOMPARE(Shown(), shown);
        PressOk();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int{QDialog::Accepted});
        QCOMPARE(Stored(), stored);
        QCOMPARE(InMemory(), stored);
        QVERIFY(messages_.boxes.empty());
    }

    void okWritesAllSixKeysInOrder_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Missing keys are added at the end of their section, so their order is the order of
        // the writes.
        QTest::newRow("missing keys are added one by one")
            << "[Common]\nLocked=0\n[HID26]\nNumber=4\n"
            << "[Common]\nLocked=0\nPort=1\nTotalTimeout=500\nNextCharTimeout=500\n"
               "ReadInterval=3000\nCardFlag=0\nFacilityFormat=0\n[HID26]\nNumber=4\n";
        QTest::newRow("unchanged values are written again in plain decimal")
            << "[Common]\nPort=$3\nTotalTimeout=0x1F4\nNextCharTimeout=+7\nReadInterval=x10\n"
               "CardFlag=255\nFacilityFormat=0x1\n"
            << "[Common]\nPort=3\nTotalTimeout=500\nNextCharTimeout=7\nReadInterval=16\n"
               "CardFlag=101\nFacilityFormat=1\n";
    }

    void okWritesAllSixKeysInOrder() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        Open(before.toStdString());
        PressOk();
        QCOMPARE(QString::fromStdString(ReadText(Ini())), after);
    }

    void closing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("stores");
        QTest::newRow("Ok button") << "ok" << true;
        QTest::newRow("Enter in a field") << "enter" << true;
        QTest::newRow("Cancel button") << "cancel" << false;
        QTest::newRow("Esc") << "esc" << false;
        QTest::newRow("close box") << "close" << false;
    }

    void closing() {
        QFETCH(QString, how);
        QFETCH(bool, stores);
        // Spelled so that any write of any of the six keys changes the file.
        auto& dialog = Open(
            "[Common]\nPort=$2\nTotalTimeout=0x1F4\nNextCharTimeout=+500\n"
            "ReadInterval=3000\nCardFlag=255\nFacilityFormat=0\n");
        const auto before = ReadText(Ini());
        const auto memoryBefore = InMemory();

        W<QComboBox>("cbPort")->setCurrentIndex(4);
        Retype("edReadInterval", "1234");
        W<QCheckBox>("cbFlgPassw")->click();
        W<QRadioButton>("rgFmt_1")->click();
        W<QTabWidget>("Pages")->setCurrentIndex(2);

        QSignalSpy finished(&dialog, &QDialog::finished);
        if (how == "ok") {
            PressOk();
        } else if (how == "enter") {
            QTest::keyClick(W<NumberEdit>("edCharTimeout"), Qt::Key_Return);
        } else if (how == "cancel") {
            QTest::mouseClick(W<QPushButton>("Button2"), Qt::LeftButton);
        } else if (how == "esc") {
            QTest::keyClick(W<NumberEdit>("edCharTimeout"), Qt::Key_Escape);
        } else {
            dialog.close();
        }

        QVERIFY(!dialog.isVisible());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int{stores ? QDialog::Accepted : QDialog::Rejected});
        QVERIFY(messages_.boxes.empty());
        if (stores) {
            const QString expected(
                "Port=5 TotalTimeout=500 NextCharTimeout=500 ReadInterval=1234 CardFlag=100 "
                "FacilityFormat=1");
            QCOMPARE(Stored(), expected);
            QCOMPARE(InMemory(), expected);
        } else {
            QCOMPARE(ReadText(Ini()), before);
            QCOMPARE(InMemory(), memoryBefore);
        }
    }

    void alwaysOpensOnThePortPage() {
        Open();
        QCOMPARE(W<QTabWidget>("Pages")->currentWidget(), W<QWidget>("TabSheet1"));
        W<QTabWidget>("Pages")->setCurrentIndex(1);
        PressOk();
        Reopen();
        QCOMPARE(W<QTabWidget>("Pages")->currentWidget(), W<QWidget>("TabSheet1"));
        W<QTabWidget>("Pages")->setCurrentIndex(2);
        dialog_->reject();
        Reopen();
        QCOMPARE(W<QTabWidget>("Pages")->currentWidget(), W<QWidget>("TabSheet1"));
    }

    void fieldWithoutUsableNumberStoresNothing_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("interval emptied")
            << "edReadInterval"
            << "ReadInterval"
            << ""
            << "Поле «Интервал между попытками чтения» не содержит целого числа.";
        QTest::newRow("reply time-out emptied")
            << "edTotalTimeout"
            << "TotalTimeout"
            << ""
            << "Поле «Таймаут ожидания ответа» не содержит целого числа.";
        QTest::newRow("next-character time-out far beyond 32 bits")
            << "edCharTimeout"
            << "NextCharTimeout"
            << "99999999999"
            << "Число в поле «Таймаут получения следующего символа» выходит за пределы от "
               "-2147483648 до 2147483647.";
        QTest::newRow("interval one past the largest")
            << "edReadInterval"
            << "ReadInterval"
            << "2147483648"
            << "Число в поле «Интервал между попытками чтения» выходит за пределы от "
               "-2147483648 до 2147483647.";
        QTest::newRow("interval one below the smallest")
            << "edReadInterval"
            << "ReadInterval"
            << "-2147483649"
            << "Число в поле «Интервал между попытками чтения» выходит за пределы от "
               "-2147483648 до 2147483647.";
    }

    void fieldWithoutUsableNumberStoresNothing() {
        QFETCH(QString, field);
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        auto& dialog = Open(
            "[Common]\nPort=2\nTotalTimeout=500\nNextCharTimeout=500\n"
            "ReadInterval=3000\nCardFlag=0\nFacilityFormat=0\n");
        const auto before = ReadText(Ini());
        const auto memoryBefore = InMemory();
        // Every other control changed, so that storing any of them would show in the file.
        W<QComboBox>("cbPort")->setCurrentIndex(4);
        for (const char* other : {"edTotalTimeout", "edCharTimeout", "edReadInterval"}) {
            Retype(other, "700");
        }
        W<QCheckBox>("cbFlgProtect")->click();
        W<QRadioButton>("rgFmt_1")->click();
        const QByteArray name = field.toLatin1();
        Retype(name.constData(), typed);
        QCOMPARE(W<NumberEdit>(name.constData())->text(), typed);

        QSignalSpy finished(&dialog, &QDialog::finished);
        PressOk();
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("error"));
        QCOMPARE(messages_.boxes[0].text, message);
        QVERIFY(dialog.isVisible());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(ReadText(Ini()), before);
        QCOMPARE(InMemory(), memoryBefore);

        // Put right, the same OK stores everything.
        Retype(name.constData(), "250");
        PressOk();
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QVERIFY(!dialog.isVisible());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int{QDialog::Accepted});
        QString expected =
            "Port=5 TotalTimeout=700 NextCharTimeout=700 ReadInterval=700 "
            "CardFlag=4 FacilityFormat=1";
        expected.replace(key + "=700", key + "=250");
        QCOMPARE(Stored(), expected);
        QCOMPARE(InMemory(), expected);
    }

    void failedWriteShowsItsMessageAndStaysOpen() {
        auto& dialog = Open("[Common]\nPort=2\n");
        std::filesystem::permissions(Ini(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
        W<QComboBox>("cbPort")->setCurrentIndex(4);
        PressOk();
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("error"));
        QCOMPARE(messages_.boxes[0].text,
                 QString::fromStdString("Unable to write to " + Ini().string()));
        QVERIFY(dialog.isVisible());
        QCOMPARE(AppData->Port(), 2);
        QCOMPARE(ReadText(Ini()), std::string("[Common]\nPort=2\n"));

        std::filesystem::permissions(Ini(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        PressOk();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int{QDialog::Accepted});
        QCOMPARE(AppData->Port(), 5);
    }

    // Beside the list, the device on the selected number, looked up for that number only and
    // again whenever the selection moves; no selection, no name.
    void portNameFollowsTheSelection() {
        WriteText(Ini(), "[Common]\nPort=3\n");
        appData_ = std::make_unique<AppDataScope>(Ini());
        QList<int> asked;
        dialog_ = std::make_unique<TSetupDialog>(messages_, nullptr, [&asked](int number) {
            asked << number;
            if (number == 5) {
                return PortFacts{false, "", std::nullopt, "no port COM5"};
            }
            return PortFacts{true, "Adapter on COM" + std::to_string(number), std::nullopt, ""};
        });
        dialog_->show();
        auto* label = W<QLabel>("lPortName");
        QCOMPARE(asked, QList<int>({3}));
        QCOMPARE(label->text(), QString("Adapter on COM3"));

        W<QComboBox>("cbPort")->setCurrentIndex(4);
        QCOMPARE(label->text(), QString("нет такого порта"));
        QCOMPARE(label->toolTip(), QString("no port COM5"));

        W<QComboBox>("cbPort")->setCurrentIndex(-1);
        QCOMPARE(label->text(), QString());
        QCOMPARE(asked, QList<int>({3, 5}));

        // The label is no item of the list, and OK stores the number only.
        W<QComboBox>("cbPort")->setCurrentIndex(1);
        PressOk();
        QCOMPARE(AppData->Port(), 2);
    }

    void formIsAFixedDialogWithSixteenPorts() {
        auto& dialog = Open();
        QCOMPARE(dialog.windowTitle(), QString("Параметры"));
        QCOMPARE(dialog.minimumSize(), QSize(353, 282));
        QCOMPARE(dialog.maximumSize(), QSize(353, 282));
        QVERIFY(!(dialog.windowFlags() &
                  (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(dialog.font().family(), QString("Liberation Sans"));
        QCOMPARE(dialog.font().pixelSize(), 13);
        QVERIFY(W<QPushButton>("Button1")->isDefault());

        auto* port = W<QComboBox>("cbPort");
        QVERIFY(!port->isEditable());
        QStringList items;
        for (int i = 0; i < port->count(); ++i) {
            items << port->itemText(i);
        }
        QStringList expected;
        for (int i = 1; i <= 16; ++i) {
            expected << QStringLiteral("COM%1").arg(i);
        }
        QCOMPARE(items, expected);

        // Tab goes from the buttons to the pages and then down each page.
        QStringList chain;
        QWidget* widget = W<QPushButton>("Button1");
        do {
            // The tab bar and its scroll buttons belong to Pages.
            const bool tabBar = qobject_cast<QTabBar*>(widget) != nullptr ||
                                qobject_cast<QTabBar*>(widget->parentWidget()) != nullptr;
            if ((widget->focusPolicy() & Qt::TabFocus) != 0 && !tabBar) {
                chain << widget->objectName();
            }
            widget = widget->nextInFocusChain();
        } while (widget != W<QPushButton>("Button1"));
        QCOMPARE(chain, QStringList({"Button1", "Button2", "Pages", "cbPort", "edTotalTimeout",
                                     "edCharTimeout", "edReadInterval", "cbFlgPassw",
                                     "cbFlgProtect", "rgFlgType_0", "rgFlgType_1", "rgFlgType_2",
                                     "rgFlgType_3", "rgFmt_0", "rgFmt_1"}));
    }

    void numberEditTyping_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::newRow("digits") << "123"
                                << "123"
                                << "123";
        QTest::newRow("letters refused") << "1a2b"
                                         << "12"
                                         << "12";
        QTest::newRow("minus first") << "-45"
                                     << "-45"
                                     << "-45";
        QTest::newRow("plus first") << "+7"
                                    << "+7"
                                    << "7";
        QTest::newRow("second sign refused") << "--+5"
                                             << "-5"
                                             << "-5";
        QTest::newRow("sign after a digit refused") << "5-+"
                                                    << "5"
                                                    << "5";
        QTest::newRow("no decimal separator") << "1.5,2"
                                              << "152"
                                              << "152";
        QTest::newRow("spaces refused") << " 1 2"
                                        << "12"
                                        << "12";
        QTest::newRow("other scripts' digits refused") << "٣3"
                                                       << "3"
                                                       << "3";
        QTest::newRow("lone minus is 0") << "-"
                                         << "-"
                                         << "0";
        QTest::newRow("lone plus is 0") << "+"
                                        << "+"
                                        << "0";
        QTest::newRow("erased to a sign is 0") << "-1\b"
                                               << "-"
                                               << "0";
        QTest::newRow("erased to nothing is no value") << "12\b\b"
                                                       << ""
                                                       << "none";
        QTest::newRow("leading zeros are no octal") << "010"
                                                    << "010"
                                                    << "10";
        QTest::newRow("largest") << "2147483647"
                                 << "2147483647"
                                 << "2147483647";
        QTest::newRow("smallest") << "-2147483648"
                                  << "-2147483648"
                                  << "-2147483648";
        QTest::newRow("past the largest has no value") << "2147483648"
                                                       << "2147483648"
                                                       << "none";
        QTest::newRow("below the smallest has no value") << "-2147483649"
                                                         << "-2147483649"
                                                         << "none";
        QTest::newRow("beyond 64 bits has no value") << "99999999999999999999"
                                                     << "99999999999999999999"
                                                     << "none";
    }

    void numberEditTyping() {
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(QString, value);
        NumberEdit edit;
        Type(&edit, typed);
        QCOMPARE(edit.text(), text);
        QCOMPARE(ValueText(edit), value);
    }

    void numberEditPaste_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("text");
        QTest::newRow("digits after digits") << "12" << 2 << "34"
                                             << "1234";
        QTest::newRow("sign before digits") << "5" << 0 << "-"
                                            << "-5";
        QTest::newRow("digits after a lone sign") << "-" << 1 << "9"
                                                  << "-9";
        QTest::newRow("a letter undoes the paste") << "5" << 1 << "12a"
                                                   << "5";
        QTest::newRow("a fraction undoes the paste") << "" << 0 << "1,5"
                                                     << "";
        QTest::newRow("a second sign undoes the paste") << "-5" << 0 << "-"
                                                        << "-5";
        QTest::newRow("a sign after digits undoes the paste") << "5" << 1 << "+1"
                                                              << "5";
    }

    void numberEditPaste() {
        QFETCH(QString, start);
        QFETCH(int, cursor);
        QFETCH(QString, pasted);
        QFETCH(QString, text);
        NumberEdit edit;
        edit.setText(start);
        edit.setCursorPosition(cursor);
        QGuiApplication::clipboard()->setText(pasted);
        QCOMPARE(QGuiApplication::clipboard()->text(), pasted);
        QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit.text(), text);
    }

    void numberEditShowsWhatItIsGiven() {
        NumberEdit edit;
        for (const std::int32_t value : {0, -1, 3000, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()}) {
            edit.SetValue(value);
            QCOMPARE(edit.text(), QString::number(value));
            QCOMPARE(edit.Value(), std::optional<std::int32_t>(value));
        }
    }

    void radioGroupSelection_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("index");
        QTest::newRow("first") << 1 << 0 << 0;
        QTest::newRow("last") << 0 << 2 << 2;
        QTest::newRow("past the last selects the last") << 0 << 7 << 2;
        QTest::newRow("negative clears the choice") << 1 << -1 << -1;
    }

    void radioGroupSelection() {
        QFETCH(int, start);
        QFETCH(int, set);
        QFETCH(int, index);
        RadioGroup group;
        QList<QRadioButton*> buttons;
        for (int i = 0; i < 3; ++i) {
            buttons << new QRadioButton(QString::number(i), &group);
        }
        buttons[start]->setChecked(true);
        group.SetItemIndex(set);
        QCOMPARE(group.ItemIndex(), index);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(buttons[i]->isChecked(), i == index);
        }
        // The buttons still exclude each other afterwards.
        buttons[0]->click();
        buttons[1]->click();
        QVERIFY(!buttons[0]->isChecked());
        QCOMPARE(group.ItemIndex(), 1);
    }
};

QTEST_MAIN(SetupDialogTest)
#include "SetupDialogTest.moc"
