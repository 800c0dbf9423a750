// The program's window with the real device library against the virtual reader-writer on a
// pseudo-terminal, with the line (and card) timing model on: how long a poll holds up the GUI
// thread, how long a whole write-and-verify takes, each set against the modelled physical time of
// the same exchanges, and what creating the window costs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "CardRead.h"
#include "Data.h"
#include "Frame.h"
#include "Main.h"
#include "OperatorMessages.h"
#include "PhysicalTime.h"
#include "ProgramPath.h"
#include "PtyServer.h"
#include "ReaderDevice.h"
#include "ReaderOperations.h"
#include "SoundOutput.h"
#include "SqlCardRegister.h"
#include "TempDir.h"
#include "VirtualReader.h"
#include "Wav.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr int kCom = 201;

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

using bench::Seconds;
using bench::WireBytes;

// A run folder with cues, an INI and the register, the virtual reader-writer linked as COM201,
// and the window.
struct Workstation {
    explicit Workstation(sim::TimingModel timing, const std::string& common)
        : server(reader, timing,
                 ProgramFilePath().parent_path() / "ports" / ("COM" + std::to_string(kCom))) {
        for (const char* name : {"READ.WAV", "WRITE.WAV", "ERROR.WAV", "ATTENTION.WAV"}) {
            testing::WriteWav(folder / name);
        }
        testing::WriteText(folder / "velmora.ini",
                           "[Common]\nPort=" + std::to_string(kCom) +
                               "\nTotalTimeout=1000\nNextCharTimeout=100\n" + common);
        appData = std::make_unique<AppDataScope>(folder / "velmora.ini");
        window = std::make_unique<TMainWindow>(
            TMainWindow::Services{device, messages, sound, cardRegister, folder / "velmora"});
    }

    testing::TempDir folder;
    SqlCardRegister cardRegister{{RegisterSource::Kind::Sqlite, folder / "velmora.db", {}, {}},
                                 ThisStation()};
    sim::VirtualReader reader;
    sim::PtyServer server;
    LibraryReaderDevice device;
    NoBoxes messages;
    NoSound sound;
    std::unique_ptr<AppDataScope> appData;
    std::unique_ptr<TMainWindow> window;
};

// Times one poll-sized step with no card on a modelled 9600-baud line: the read request, the
// reader's refusal, nothing more. Reports the longest against the exchange's wire time.
template <typename Step>
void TimeLongestPoll(benchmark::State& state, Step step) {
    const sim::TimingModel timing{true, false, 9600};
    Workstation station(timing, "CurrentCardType=1\nReadInterval=3000\n");
    const double wire = Seconds(timing.ByteTime() * WireBytes(0, 0));
    double longest = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        step(station);
        longest = std::max(longest, Seconds(Clock::now() - start));
    }
    state.counters["wire_ms"] = wire * 1e3;
    state.counters["longest_ms"] = longest * 1e3;
    state.counters["ratio_to_wire"] = longest / wire;
}

// How long one poll holds up the GUI thread.
void BM_PollStall_9600Baud(benchmark::State& state) {
    TimeLongestPoll(state, [](Workstation& station) { station.window->TimerTimer(); });
}

// The same read exchange without the window, for what the window adds to a poll.
void BM_PollExchangeOnly_9600Baud(benchmark::State& state) {
    TimeLongestPoll(state, [](Workstation& station) {
        benchmark::DoNotOptimize(ReadCardCode(station.device, ctEM4100));
    });
}

// Presses Return in the number field, as an operator issuing a stack of cards does, and runs the
// window's event loop until the write has ended (well or not), at most `limit`. The key events are
// posted, so they take the road a real key press takes: the window system's queue, the window's
// filter, whatever the window does with them from there.
bool PressReturnAndWaitForTheWrite(TMainWindow& window, std::chrono::milliseconds limit) {
    const auto before = window.GoodWrites + window.FailedWrites;
    auto* number = window.findChild<QWidget*>("eNum");
    if (number == nullptr) {
        return false;
    }
    QCoreApplication::postEvent(
        number, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
    QCoreApplication::postEvent(
        number, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r"));
    const auto end = Clock::now() + limit;
    // Waits without spinning; the timer wakes the loop once the limit is reached.
    QTimer wake;
    wake.start(limit);
    while (window.GoodWrites + window.FailedWrites == before && Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return window.GoodWrites + window.FailedWrites != before;
}

// A blank 5557 written with an HID 26 code, from the press of Return in the number field to the
// green result, through the window's real event loop.
void BM_WriteAndVerify_9600BaudAndRf(benchmark::State& state) {
    const sim::TimingModel timing{true, true, 9600};
    constexpr std::uint8_t kFlag = 0x60;
    Workstation station(timing, "CurrentCardType=2\nCardFlag=96\n");
    station.window->show();
    if (!QTest::qWaitForWindowExposed(station.window.get())) {
        state.SkipWithError("the window was not shown");
        return;
    }

    const auto model = bench::WriteAndVerifyTime(timing, kFlag);

    double total = 0;
    for (auto _ : state) {
        station.reader.PutCard(transponder::MakeBlank(transponder::Chip::T5557));
        // What the last write left in the queue (the button enabled again, the repaint) is the
        // window's business between cards, not this card's.
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        if (!PressReturnAndWaitForTheWrite(*station.window, std::chrono::seconds(10))) {
            state.SkipWithError("Return wrote no card");
            return;
        }
        total += Seconds(Clock::now() - start);
        if (station.window->FailedWrites != 0) {
            state.SkipWithError("a write failed");
            return;
        }
    }
    const double perWrite = total / static_cast<double>(state.iterations());
    state.counters["write_ms"] = perWrite * 1e3;
    // What the window itself adds to the card's time, from the key press.
    state.counters["window_adds_ms"] = (perWrite - model.Limit()) * 1e3;
    bench::ReportAgainst(state, perWrite, model);
}

// From creating the window in a process already running (settings loaded, reader queried) to the
// window on the screen: the window's own share of a start-up. The start-up itself, from the
// process's start, is bench/start-up.sh.
void BM_WindowCreatedToShown(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Workstation station({}, "CurrentCardType=1\n");
        station.window->show();
        if (!QTest::qWaitForWindowExposed(station.window.get())) {
            state.SkipWithError("the window was not shown");
            return;
        }
        total += Seconds(Clock::now() - start);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["start_ms"] = total / static_cast<double>(state.iterations()) * 1e3;
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_PollStall_9600Baud)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_PollExchangeOnly_9600Baud)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK(BM_WriteAndVerify_9600BaudAndRf)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_WindowCreatedToShown)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    // The window needs a display; without one it renders offscreen.
    if (std::getenv("DISPLAY") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
