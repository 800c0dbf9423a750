// The window while a device talks, as the operator meets it: on each device's emulation with no
// card, the longest time the window went without a repaint while it polled, and the delay from a
// press of Return during a poll to the write's first exchange; and on the native reader at 9600 Bd
// with the card's time, a batch of cards issued with Return against the same batch clicked.
// Every press goes through the event loop as the window system's key or mouse event.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ChameleonFirmware.h"
#include "Data.h"
#include "FlipperFirmware.h"
#include "Main.h"
#include "OperatorMessages.h"
#include "ProgramPath.h"
#include "Proxmark3Firmware.h"
#include "PtyServer.h"
#include "ReaderDevice.h"
#include "SoundOutput.h"
#include "SqlCardRegister.h"
#include "TempDir.h"
#include "Transponder.h"
#include "VirtualReader.h"
#include "Wav.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr int kCom = 202;

double Ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

class NoBoxes final : public OperatorMessages {
  public:
    int shown = 0;
    void Inform(QWidget*, const QString&) override { ++shown; }
    void Warn(QWidget*, const QString&) override { ++shown; }
    void ShowError(QWidget*, const QString&) override { ++shown; }
    bool Ask(QWidget*, const QString&) override {
        ++shown;
        return false;
    }
};

class NoSound final : public SoundOutput {
  public:
    void Stop() override {}
    void Play(const std::filesystem::path&) override {}
};

// The library as the window calls it, with when each exchange began and ended.
class TimedDevice final : public ReaderDevice {
  public:
    explicit TimedDevice(ReaderDevice& device) : device_(device) {}
    std::uint8_t SetProtocolParams(const TProtocolParams& p) override {
        return device_.SetProtocolParams(p);
    }
    std::uint8_t SetPortParams(const TPortParams& p) override { return device_.SetPortParams(p); }
    std::uint8_t SetLogParams(const TLogParams& p) override { return device_.SetLogParams(p); }
    std::uint8_t IO(std::uint8_t command, std::int32_t dataLength, const std::uint8_t* data,
                    std::int32_t* responseLength, std::uint8_t* response) override {
        {
            const std::lock_guard lock(mutex_);
            lastStart_ = Clock::now();
            starts_.push_back(lastStart_);
            inFlight_ = true;
        }
        const auto result = device_.IO(command, dataLength, data, responseLength, response);
        const std::lock_guard lock(mutex_);
        inFlight_ = false;
        lastEnd_ = Clock::now();
        longest_ = std::max(longest_, lastEnd_ - lastStart_);
        return result;
    }
    std::uint8_t CheckRequest(std::uint8_t c, std::int32_t l, const std::uint8_t* d) override {
        return device_.CheckRequest(c, l, d);
    }
    std::uint8_t LastRefusal() override { return device_.LastRefusal(); }
    void StopReading(bool stop) override { device_.StopReading(stop); }

    bool InFlight() {
        const std::lock_guard lock(mutex_);
        return inFlight_;
    }
    Clock::time_point LastStart() {
        const std::lock_guard lock(mutex_);
        return lastStart_;
    }
    // The longest exchange since the last call.
    Clock::duration TakeLongest() {
        const std::lock_guard lock(mutex_);
        return std::exchange(longest_, Clock::duration{});
    }
    // When the first exchange after `when` began (`when` itself when none did).
    Clock::time_point FirstStartAfter(Clock::time_point when) {
        const std::lock_guard lock(mutex_);
        const auto found = std::upper_bound(starts_.begin(), starts_.end(), when);
        return found == starts_.end() ? when : *found;
    }

  private:
    ReaderDevice& device_;
    std::mutex mutex_;
    bool inFlight_ = false;
    Clock::time_point lastStart_{};
    Clock::time_point lastEnd_{};
    std::vector<Clock::time_point> starts_;
    Clock::duration longest_{};
};

struct Device {
    const char* name;
    const char* readerSection;  // the library's [Reader] section
    bool lineModelled;          // a serial line at 9600 Bd, not USB
};

// A run folder, the virtual reader-writer as `device` on COM202, the window.
struct Workstation {
    Workstation(const Device& device, const std::string& common)
        : server(reader, Timing(device),
                 ProgramFilePath().parent_path() / "ports" / ("COM" + std::to_string(kCom)),
                 std::string(device.name) == "Proxmark3" ? &proxmark3 : nullptr,
                 std::string(device.name) == "Chameleon Ultra" ? &chameleon : nullptr,
                 std::string(device.name) == "Flipper Zero" ? &flipper : nullptr) {
        testing::WriteText(ProgramSiblingPath(ProgramFilePath(), ".ini"),
                           std::string("[Reader]\n") + device.readerSection);
        for (const char* name : {"READ.WAV", "WRITE.WAV", "ERROR.WAV", "ATTENTION.WAV"}) {
            testing::WriteWav(folder / name);
        }
        testing::WriteText(folder / "velmora.ini",
                           "[Common]\nPort=" + std::to_string(kCom) +
                               "\nTotalTimeout=1000\nNextCharTimeout=100\nCardFlag=96\n" + common);
        appData = std::make_unique<AppDataScope>(folder / "velmora.ini");
        window = std::make_unique<TMainWindow>(
            TMainWindow::Services{timed, messages, sound, cardRegister, folder / "velmora"});
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            std::printf("the window was not shown\n");
        }
    }
    ~Workstation() {
        window.reset();
        std::filesystem::remove(ProgramSiblingPath(ProgramFilePath(), ".ini"));
    }

    static sim::TimingModel Timing(const Device& device) {
        sim::TimingModel timing;
        timing.baud = device.lineModelled;
        timing.air = true;
        timing.baudRate = 9600;
        return timing;
    }

    void LayBlank() { reader.PutCard(transponder::MakeBlank(transponder::Chip::T5557)); }

    testing::TempDir folder;
    SqlCardRegister cardRegister{{RegisterSource::Kind::Sqlite, folder / "velmora.db", {}, {}},
                                 ThisStation()};
    sim::VirtualReader reader;
    sim::Proxmark3Firmware proxmark3{reader};
    sim::ChameleonFirmware chameleon{reader};
    sim::FlipperFirmware flipper{reader};
    sim::PtyServer server;
    LibraryReaderDevice library;
    TimedDevice timed{library};
    NoBoxes messages;
    NoSound sound;
    std::unique_ptr<AppDataScope> appData;
    std::unique_ptr<TMainWindow> window;
};

// Counts the window's repaints and keeps the longest gap between two.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QWidget& window) : window_(window) {
        window_.installEventFilter(this);
        connect(&ask_, &QTimer::timeout, [this] { window_.update(); });
        ask_.start(10);
    }
    void Reset() {
        last_.reset();
        longest_ = {};
    }
    double LongestMs() const { return Ms(longest_); }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const auto now = Clock::now();
            if (last_) {
                longest_ = std::max(longest_, now - *last_);
            }
            last_ = now;
        }
        return false;
    }

  private:
    QWidget& window_;
    QTimer ask_;
    std::optional<Clock::time_point> last_;
    Clock::duration longest_{};
};

void PollingWindow(const Device& device) {
    Workstation station(device, "CurrentCardType=1\nReadInterval=0\n");
    auto& window = *station.window;
    PaintWatch paints(window);
    auto* number = window.findChild<QLineEdit*>("eNum");

    // No card: polls one after another, for at least five polls and two seconds.
    window.Timer->start(50);
    QTest::qWait(200);
    paints.Reset();
    station.timed.TakeLongest();
    QTest::qWait(device.lineModelled ? 2000 : 6000);
    const double longestGap = paints.LongestMs();
    const auto poll = station.timed.TakeLongest();

    // A press at several points of a poll: how long until the write's first exchange.
    double longestDelay = 0;
    double sum = 0;
    constexpr int kPresses = 5;
    int presses = 0;
    for (int i = 0; i < kPresses; ++i) {
        station.LayBlank();
        const auto writesBefore = window.GoodWrites;
        const auto into = poll * (1 + 2 * i) / (2 * kPresses);  // spread over the poll
        bool pressed = false;
        Clock::time_point pressedAt;
        QTimer hand;
        hand.setInterval(1);
        QObject::connect(&hand, &QTimer::timeout, [&] {
            if (pressed || !station.timed.InFlight() || window.Timer->isActive()) {
                return;
            }
            if (Clock::now() - station.timed.LastStart() < into) {
                return;
            }
            pressed = true;
            pressedAt = Clock::now();
            QTest::keyClick(number, Qt::Key_Return);
        });
        hand.start();
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (window.GoodWrites == writesBefore && Clock::now() < deadline) {
            QTest::qWait(5);
        }
        hand.stop();
        if (!pressed || window.GoodWrites == writesBefore) {
            continue;
        }
        // The write's own exchanges began after the press; its first is the earliest of them.
        ++presses;
        const double delay = Ms(station.timed.FirstStartAfter(pressedAt) - pressedAt);
        longestDelay = std::max(longestDelay, delay);
        sum += delay;
    }
    window.Timer->stop();
    std::printf(
        "%-16s longest_without_repaint_ms %7.1f  press_to_write_ms longest %7.1f mean "
        "%7.1f over %d presses\n",
        device.name, longestGap, longestDelay, presses ? sum / presses : 0.0, presses);
}

// A batch of cards issued on the native reader at 9600 Bd with the card's time, pressed as the
// operator does: Return in the number field, or a click of Записать.
double IssueBatch(bool withReturn, int cards) {
    const Device native{"native", "", true};
    Workstation station(native, "CurrentCardType=2\nReadInterval=0\n");
    auto& window = *station.window;
    auto* number = window.findChild<QLineEdit*>("eNum");
    auto* button = window.findChild<QPushButton*>("btnWrite");
    Clock::duration total{};
    for (int i = 0; i < cards; ++i) {
        station.LayBlank();
        const auto writesBefore = window.GoodWrites;
        // The button takes the next press once the last one's queue has been handled.
        QTest::qWait(5);
        const auto start = Clock::now();
        if (withReturn) {
            QTest::keyClick(number, Qt::Key_Return);
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        while (window.GoodWrites == writesBefore &&
               Clock::now() - start < std::chrono::seconds(10)) {
            QTest::qWait(1);
        }
        total += Clock::now() - start;
        if (window.GoodWrites == writesBefore) {
            std::printf("a write failed\n");
            return 0;
        }
    }
    return Ms(total) / cards;
}

}  // namespace

int main(int argc, char** argv) {
    // The window needs a display; without one it renders offscreen.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const Device devices[] = {{"native", "", true},
                              {"Proxmark3", "Device=proxmark3\n", false},
                              {"Chameleon Ultra", "Device=chameleon\nPassword=51243648\n", false},
                              {"Flipper Zero", "Device=flipper\n", false}};
    std::printf("No card on the reader, polling one poll after another:\n");
    for (const auto& device : devices) {
        PollingWindow(device);
    }
    constexpr int kCards = 20;
    const double clicked = IssueBatch(false, kCards);
    const double returned = IssueBatch(true, kCards);
    std::printf(
        "native 9600 Bd with the card's time, %d cards each: clicked %.1f ms a card, "
        "Return %.1f ms a card, ratio %.3f\n",
        kCards, clicked, returned, clicked > 0 ? returned / clicked : 0.0);
    return 0;
}
