// The register dialog over an SQLite register: what the table shows under each filter, and the
// CSV file it exports read back as a table.
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>
#include <memory>

#include "CsvTable.h"
#include "Fakes.h"
#include "FileDialogDates.h"
#include "QtTranslations.h"
#include "RegisterDialog.h"
#include "SqlCardRegister.h"
#include "TempDir.h"

using namespace velmora;
using namespace velmora::testing;

class RegisterDialogTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<SqlCardRegister> register_;
    QDateTime now_;
    FakeMessages messages_;
    ExportChoice chosen_;
    std::unique_ptr<TRegisterDialog> dialog_;

    // Records an attempt made `daysAgo` days before now, at noon local time.
    void Attempt(int daysAgo, IssuedCode code, std::optional<RegisterOutcome> end,
                 const QString& reason = QStringLiteral("Нет карты")) {
        now_ = QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(12, 0)).toUTC();
        const auto reservation = std::get<Reservation>(register_->Reserve(code, 0x60, false));
        if (end == RegisterOutcome::Issued) {
            register_->RecordIssued(reservation);
        } else if (end == RegisterOutcome::Failed) {
            register_->RecordFailed(reservation, 1, reason);
        } else if (end == RegisterOutcome::Unverified) {
            register_->RecordUnverified(reservation, 2, reason);
        }
    }

    template <typename T>
    T* W(const char* name) const {
        auto* widget = dialog_->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) {
            qFatal("no control %s", name);
        }
        return widget;
    }

    // The table as the operator sees it: the header, then each row's cells.
    std::vector<QStringList> Table() const {
        const auto* model = W<QTableView>("tvRegister")->model();
        std::vector<QStringList> table(1);
        for (int column = 0; column < model->columnCount(); ++column) {
            // A title on two lines reads as one.
            table[0] << model->headerData(column, Qt::Horizontal).toString().replace(u'\n', u' ');
        }
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < model->columnCount(); ++column) {
                cells << model->index(row, column).data().toString();
            }
            table.push_back(cells);
        }
        return table;
    }

    QStringList Numbers() const {
        QStringList numbers;
        const auto table = Table();
        for (std::size_t row = 1; row < table.size(); ++row) {
            numbers << table[row][6];
        }
        return numbers;
    }

  private slots:
    void init() {
        dir_ = std::make_unique<TempDir>();
        register_ = std::make_unique<SqlCardRegister>(
            RegisterSource{RegisterSource::Kind::Sqlite, *dir_ / "velmora.db", {}, {}},
            Station{"desk-1", "ivanova"}, [this] { return now_; });
        messages_ = FakeMessages{};
        Attempt(10, {ctEM4100, {0, 0, 1}, 1}, RegisterOutcome::Issued);
        Attempt(6, {ctEM4100, {0, 0, 1}, 2}, RegisterOutcome::Issued);
        Attempt(3, {ctHID26, {0, 0, 0x7B}, 3}, RegisterOutcome::Failed);
        Attempt(1, {ctHID26, {0, 0, 0x7B}, 4}, std::nullopt);
        Attempt(0, {ctHID26, {0, 0, 0x7B}, 5}, RegisterOutcome::Issued);
        dialog_ = std::make_unique<TRegisterDialog>(*register_, messages_, nullptr,
                                                    [this](QWidget*) { return chosen_; });
        dialog_->Refresh();
    }

    void cleanup() {
        dialog_.reset();
        register_.reset();
        dir_.reset();
    }

    void opensOnTheWholeRegister() {
        // Also last month's card: the first date filters nothing, and says so.
        QCOMPARE(Numbers(), QStringList({"1", "2", "3", "4", "5"}));
        QCOMPARE(W<QLabel>("lCount")->text(), QString("Записей: 5"));
        QCOMPARE(W<QDateEdit>("dtFrom")->text(), QString("начала журнала"));
        QCOMPARE(W<QDateEdit>("dtTo")->date(), QDate::currentDate());
        const auto table = Table();
        QCOMPARE(table[1], QStringList({QDate::currentDate().addDays(-10).toString("dd.MM.yyyy") +
                                            " 12:00:00",
                                        "desk-1", "ivanova", "EM-Marin", "00 00 01", "1", "1",
                                        "0x60", "", "Выдана", "", "", "", ""}));
        QCOMPARE(table[3].mid(9, 5), QStringList({"Ошибка", "1", "", "", "Нет карты"}));
        QCOMPARE(table[4][9], QString("Не завершена"));
    }

    void unverifiedWritesAreShownAndFiltered() {
        Attempt(2, {ctEM4100, {0, 0, 1}, 6}, RegisterOutcome::Unverified,
                QStringLiteral("Нет ответа от считывателя."));
        dialog_->Refresh();
        W<QComboBox>("cbOutcome")->setCurrentText("Не подтверждена");
        QCOMPARE(Numbers(), QStringList({"6"}));
        QCOMPARE(Table()[1].mid(9, 5),
                 QStringList({"Не подтверждена", "2", "", "", "Нет ответа от считывателя."}));
    }

    void reasonIsShownWhole() {
        const auto reason = QStringLiteral(
            "2: Ошибка обращения к считывателю: ответ не завершен вовремя, карта могла получить "
            "код не полностью; положите карту снова и повторите запись");
        Attempt(0, {ctHID37, {0, 0, 9}, 6}, RegisterOutcome::Failed, reason);
        dialog_->resize(940, 460);
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
        dialog_->Refresh();
        auto* view = W<QTableView>("tvRegister");
        const int column = view->model()->columnCount() - 1;
        const int row = static_cast<int>(Numbers().indexOf("6"));
        QCOMPARE(view->model()->index(row, column).data().toString(), reason);
        // The text and the cell's margins fit in the column: nothing elided.
        const int needed = view->fontMetrics().horizontalAdvance(reason);
        QVERIFY2(view->horizontalHeader()->sectionSize(column) > needed,
                 qPrintable(QString("column %1 px, text %2 px")
                                .arg(view->horizontalHeader()->sectionSize(column))
                                .arg(needed)));
        QCOMPARE(view->model()->index(row, column).data(Qt::ToolTipRole).toString(), reason);
    }

    // Opened as the program opens it (filled, then shown), the failure's text starts on screen
    // at once, right after the step it names.
    void reasonStartsOnScreenWhenOpened() {
        Attempt(0, {ctHID37, {0, 0, 9}, 6}, RegisterOutcome::Failed,
                QStringLiteral("2: Нет ответа от считывателя."));
        dialog_ = std::make_unique<TRegisterDialog>(*register_, messages_, nullptr);
        dialog_->Refresh();
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
        auto* view = W<QTableView>("tvRegister");
        auto* header = view->horizontalHeader();
        const int reason = view->model()->columnCount() - 1;
        const int step = reason - 3;  // then the repeat and the copy
        QCOMPARE(header->visualIndex(reason), header->visualIndex(step) + 1);
        QVERIFY2(header->sectionViewportPosition(reason) < view->viewport()->width(),
                 qPrintable(QString("starts at %1 px of %2")
                                .arg(header->sectionViewportPosition(reason))
                                .arg(view->viewport()->width())));
    }

    // The first date's calendar opens at the register's first day, and a date typed over
    // "начала журнала" is taken.
    void firstDateIsChosenWhereTheRegisterBegins() {
        auto* from = W<QDateEdit>("dtFrom");
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
        auto* calendar = from->calendarWidget();
        // A click on the drop-down arrow, as the operator opens it.
        QTest::mouseClick(from, Qt::LeftButton, {}, QPoint(from->width() - 6, from->height() / 2));
        QTRY_VERIFY(calendar->isVisible());
        const auto first = QDate::currentDate().addDays(-10);
        QCOMPARE(calendar->yearShown(), first.year());
        QCOMPARE(calendar->monthShown(), first.month());
        QTest::keyClick(calendar, Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());

        // "01" over the words: the first of this month, and the rows from that day on.
        from->setFocus();
        QTest::keyClicks(from, "01");
        const QDate firstOfMonth(QDate::currentDate().year(), QDate::currentDate().month(), 1);
        QCOMPARE(from->date(), firstOfMonth);
        QStringList expected;
        const int daysAgo[] = {10, 6, 3, 1, 0};
        for (int i = 0; i < 5; ++i) {
            if (QDate::currentDate().addDays(-daysAgo[i]) >= firstOfMonth) {
                expected << QString::number(i + 1);
            }
        }
        QCOMPARE(Numbers(), expected);
    }

    void filters_data() {
        QTest::addColumn<int>("fromDaysAgo");
        QTest::addColumn<int>("toDaysAgo");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("numbers");
        QTest::newRow("every day") << 30 << 0 << "Все"
                                   << "Все" << QStringList{"1", "2", "3", "4", "5"};
        QTest::newRow("one day") << 3 << 3 << "Все"
                                 << "Все" << QStringList{"3"};
        QTest::newRow("up to yesterday") << 30 << 1 << "Все"
                                         << "Все" << QStringList{"1", "2", "3", "4"};
        QTest::newRow("card type") << 30 << 0 << "EM-Marin"
                                   << "Все" << QStringList{"1", "2"};
        QTest::newRow("issued") << 30 << 0 << "Все"
                                << "Выдана" << QStringList{"1", "2", "5"};
        QTest::newRow("failed") << 30 << 0 << "Все"
                                << "Ошибка" << QStringList{"3"};
        QTest::newRow("unfinished") << 30 << 0 << "Все"
                                    << "Не завершена" << QStringList{"4"};
        QTest::newRow("HID issued this week") << 6 << 0 << "HID 26"
                                              << "Выдана" << QStringList{"5"};
        QTest::newRow("nothing") << 30 << 0 << "HID 37"
                                 << "Все" << QStringList{};
    }

    void filters() {
        QFETCH(int, fromDaysAgo);
        QFETCH(int, toDaysAgo);
        QFETCH(QString, type);
        QFETCH(QString, outcome);
        QFETCH(QStringList, numbers);
        // Each change of a filter reads the register again.
        W<QDateEdit>("dtFrom")->setDate(QDate::currentDate().addDays(-fromDaysAgo));
        W<QDateEdit>("dtTo")->setDate(QDate::currentDate().addDays(-toDaysAgo));
        W<QComboBox>("cbType")->setCurrentText(type);
        W<QComboBox>("cbOutcome")->setCurrentText(outcome);
        QCOMPARE(Numbers(), numbers);
        QCOMPARE(W<QPushButton>("btnExport")->isEnabled(), !numbers.isEmpty());
        QVERIFY(messages_.boxes.empty());
    }

    void exportsTheShownRows_data() {
        QTest::addColumn<int>("form");
        QTest::addColumn<bool>("spreadsheet");
        QTest::newRow("for a spreadsheet") << static_cast<int>(CsvForm::Spreadsheet) << true;
        QTest::newRow("for access-control software")
            << static_cast<int>(CsvForm::Interchange) << false;
    }

    void exportsTheShownRows() {
        QFETCH(int, form);
        QFETCH(bool, spreadsheet);
        W<QComboBox>("cbOutcome")->setCurrentText("Выдана");
        chosen_ = {QString::fromStdString((*dir_ / "issued.csv").string()),
                   static_cast<CsvForm>(form)};
        QTest::mouseClick(W<QPushButton>("btnExport"), Qt::LeftButton);

        const auto bytes = QByteArray::fromStdString(ReadText(*dir_ / "issued.csv"));
        // A Russian-locale spreadsheet reads only the first form; a program, only the second.
        const auto csv = spreadsheet ? ParseAsRussianSpreadsheet(bytes) : ParseCsv(bytes);
        QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), spreadsheet);
        auto shown = Table();
        if (!spreadsheet) {
            // The flag, hexadecimal: the dialog and the spreadsheet spell it «0x60», so that
            // nobody reads sixty; the form for programs gives the bare byte.
            for (std::size_t row = 1; row < shown.size(); ++row) {
                shown[row][7] = shown[row][7].mid(2);
            }
        }
        QCOMPARE(csv, shown);
        QCOMPARE(csv.size(), std::size_t{4});
        QCOMPARE(csv[0][5], QString("Фасилити"));
        QCOMPARE(csv[3][4], QString("00 00 7B"));
        QCOMPARE(csv[3][5], QString("123"));
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("inform"));
        QVERIFY(messages_.boxes[0].text.startsWith("Записей сохранено: 3."));
    }

    void exportStartsInTheDocumentsFolder() {
        // The user's documents folder as the desktop names it (XDG user dirs), else the home.
        const QByteArray home = qgetenv("HOME");
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", home);
            config.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config);
        });
        const auto fakeHome = QString::fromStdString((*dir_ / "home").string());
        QVERIFY(QDir().mkpath(fakeHome + "/.config"));
        qputenv("HOME", fakeHome.toUtf8());
        qputenv("XDG_CONFIG_HOME", (fakeHome + "/.config").toUtf8());
        QCOMPARE(QFileInfo(SuggestedExportPath()).absolutePath(), fakeHome);

        QVERIFY(QDir().mkpath(fakeHome + "/Документы"));
        QFile dirs(fakeHome + "/.config/user-dirs.dirs");
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n");
        dirs.close();
        QCOMPARE(QFileInfo(SuggestedExportPath()).absolutePath(), fakeHome + "/Документы");
        QVERIFY(QFileInfo(SuggestedExportPath()).fileName().endsWith(".csv"));
    }

    void standardButtonsSpeakRussian() {
        QVERIFY2(InstallQtTranslations(*QCoreApplication::instance()),
                 "Qt's Russian translations (qt6-translations-l10n) are not installed");
        QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QString("Отмена"));
        QCOMPARE(buttons.button(QDialogButtonBox::Save)->text(), QString("Сохранить"));
    }

    // The export's file dialog: its «Тип» column and its dates in Russian, on a system whose own
    // locale is not (the tests run under LANG=C or an English one).
    void fileDialogSpeaksRussian() {
        QVERIFY(InstallQtTranslations(*QCoreApplication::instance()));
        const auto folder = QString::fromStdString((dir_->path() / "files").string());
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(QFileIconProvider().type(QFileInfo(folder)), QString("Папка"));

        const auto file = folder + "/журнал.csv";
        QFile written(file);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.close();
        const QDateTime modified(QDate(2026, 12, 31), QTime(23, 58));
        QVERIFY(written.open(QIODevice::ReadWrite));
        QVERIFY(written.setFileTime(modified, QFileDevice::FileModificationTime));
        written.close();

        QFileDialog dialog(nullptr, QString(), folder);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        ShowDatesInProgramLocale(dialog);
        auto* proxy = dialog.proxyModel();
        QVERIFY(proxy != nullptr);
        auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
        QVERIFY(files != nullptr);
        const auto shown = [&] {
            return proxy->mapFromSource(files->index(file, 3)).data().toString();
        };
        QTRY_COMPARE(shown(), QString("31.12.2026 23:58"));
    }

    void exportCancelledOrRefused() {
        chosen_ = {};
        QTest::mouseClick(W<QPushButton>("btnExport"), Qt::LeftButton);
        QVERIFY(messages_.boxes.empty());
        chosen_.path = QString::fromStdString((*dir_ / "no-such-folder" / "x.csv").string());
        QTest::mouseClick(W<QPushButton>("btnExport"), Qt::LeftButton);
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].kind, QString("error"));
        QVERIFY(messages_.boxes[0].text.startsWith("Не удается сохранить файл " + chosen_.path));
    }
};

QTEST_MAIN(RegisterDialogTest)
#include "RegisterDialogTest.moc"
