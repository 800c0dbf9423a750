// The window never waits on a device where the operator can see it: on every device emulation, a
// poll's exchange runs while the window goes on with its events, a press during it is answered
// right after it (a Flipper Zero's read is cut short for it), and no two exchanges ever overlap.
#include <QAction>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>
#include <atomic>

#include "Fakes.h"
#include "IssuingWindow.h"
#include "ProgramPath.h"
#include "ScopeExit.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

// The library as the window calls it, watched from outside: whether an exchange is under way,
// and whether two ever were at once.
class WatchedDevice final : public ReaderDevice {
  public:
    explicit WatchedDevice(ReaderDevice& device) : device_(device) {}

    std::uint8_t SetProtocolParams(const TProtocolParams& params) override {
        return device_.SetProtocolParams(params);
    }
    std::uint8_t SetPortParams(const TPortParams& params) override {
        return device_.SetPortParams(params);
    }
    std::uint8_t SetLogParams(const TLogParams& params) override {
        return device_.SetLogParams(params);
    }
    std::uint8_t IO(std::uint8_t command, std::int32_t dataLength, const std::uint8_t* data,
                    std::int32_t* responseLength, std::uint8_t* response) override {
        if (inFlight.fetch_add(1) != 0) {
            overlapped = true;
        }
        ++calls;
        const auto result = device_.IO(command, dataLength, data, responseLength, response);
        inFlight.fetch_sub(1);
        return result;
    }
    std::uint8_t CheckRequest(std::uint8_t command, std::int32_t dataLength,
                              const std::uint8_t* data) override {
        return device_.CheckRequest(command, dataLength, data);
    }
    std::uint8_t LastRefusal() override { return device_.LastRefusal(); }
    void StopReading(bool stop) override {
        if (stop) {
            stopsAsked.fetch_add(1);
        }
        device_.StopReading(stop);
    }

    std::atomic<int> inFlight{0};
    std::atomic<int> calls{0};
    std::atomic<int> stopsAsked{0};
    std::atomic<bool> overlapped{false};

  private:
    ReaderDevice& device_;
};

class Rig : public IssuingWindow {
  public:
    explicit Rig(SimFixture::Speaks speaks) : IssuingWindow(speaks) {}
    using IssuingWindow::Console;
    using IssuingWindow::f_;
    using IssuingWindow::Shown;
    using IssuingWindow::Start;
    using IssuingWindow::StartReader;
    using IssuingWindow::StopReader;
    using IssuingWindow::window_;
};

}  // namespace

Q_DECLARE_METATYPE(SimFixture::Speaks)

class WindowWaitTest : public QObject {
    Q_OBJECT

  private slots:
    void pressDuringAPollWritesOnceRightAfterIt_data() {
        QTest::addColumn<SimFixture::Speaks>("speaks");
        QTest::addColumn<QString>("reader");  // the [Reader] section
        // What takes its real time: the serial line at 9600 Bd only where there is one (the
        // others sit on USB), the card's time on the air everywhere.
        QTest::addColumn<QString>("timing");
        // Whether the device's read can end early: then the poll gives way to the press.
        QTest::addColumn<bool>("cutShort");
        QTest::newRow("native") << SimFixture::Speaks::Native << QString() << QString("both")
                                << false;
        QTest::newRow("Proxmark3") << SimFixture::Speaks::Proxmark3 << QString("Device=proxmark3\n")
                                   << QString("air") << false;
        QTest::newRow("Chameleon Ultra")
            << SimFixture::Speaks::Chameleon << QString("Device=chameleon\nPassword=51243648\n")
            << QString("air") << false;
        QTest::newRow("Flipper Zero")
            << SimFixture::Speaks::Flipper << QString("Device=flipper\n") << QString("air") << true;
    }

    void pressDuringAPollWritesOnceRightAfterIt() {
        QFETCH(SimFixture::Speaks, speaks);
        QFETCH(QString, reader);
        QFETCH(QString, timing);
        QFETCH(bool, cutShort);
        Rig rig(speaks);
        QVERIFY(rig.StartReader());
        std::filesystem::remove(LibraryIni());
        if (!reader.isEmpty()) {
            WriteText(LibraryIni(), "[Reader]\n" + reader.toStdString());
        }
        const ScopeExit cleanup([&rig] {
            rig.StopReader();
            std::filesystem::remove(LibraryIni());
        });
        WatchedDevice watched(rig.f_.device);
        rig.f_.deviceInUse = &watched;
        rig.Start(ctEM4100, 0x60, "Number=5\n");
        rig.Console("blank 5557; timing " + timing);
        rig.window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window_.get()));

        // Polls one after another; as soon as one is under way, the operator opens About and
        // presses Return in the number field.
        int ticksDuringExchange = 0;
        bool pressed = false;
        std::size_t boxesAtPress = 0;
        QTimer operatorHand;
        operatorHand.setInterval(5);
        connect(&operatorHand, &QTimer::timeout, [&] {
            if (watched.inFlight.load() == 0) {
                return;
            }
            ++ticksDuringExchange;
            // A poll switches the timer off while it runs; a write leaves it on.
            if (!pressed && !rig.window_->Timer->isActive()) {
                pressed = true;
                rig.window_->findChild<QAction*>("mnAbout")->trigger();
                QTest::keyClick(rig.window_->findChild<QLineEdit*>("eNum"), Qt::Key_Return);
                boxesAtPress = rig.f_.messages.boxes.size();
                rig.window_->Timer->stop();
            }
        });
        operatorHand.start();
        rig.window_->Timer->start(20);
        QTRY_VERIFY_WITH_TIMEOUT(pressed, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Shown("lWriteRez"), QString("Карта записана успешно"), 20000);
        operatorHand.stop();

        QVERIFY2(ticksDuringExchange > 0, "the window ran no events while the device talked");
        QVERIFY(!watched.overlapped.load());
        // Neither handler ran inside the poll: both came after it, About first, as pressed.
        QCOMPARE(boxesAtPress, std::size_t{0});
        QCOMPARE(rig.f_.messages.boxes.size(), std::size_t{1});
        QCOMPARE(rig.f_.messages.boxes[0].kind, QString("inform"));
        const auto rows = rig.f_.Rows();
        QCOMPARE(rows.size(), std::size_t{1});
        QCOMPARE(rows[0].outcome, RegisterOutcome::Issued);
        QCOMPARE(rig.Shown("eNum"), QString("6"));
        QVERIFY(watched.stopsAsked.load() > 0);
        const auto exchangeLog = ReadText(ProgramSiblingPath(rig.f_.Program(), ".log"));
        QCOMPARE(exchangeLog.find("stopped early") != std::string::npos, cutShort);
    }
};

QTEST_MAIN(WindowWaitTest)
#include "WindowWaitTest.moc"
