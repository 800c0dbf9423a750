// One read exchange of the device library against the virtual reader-writer on a
// pseudo-terminal: the library's own cost, also against a bare client of the same terminal, and
// the time set against the physical limit of a 9600-baud line (and of the card's RF answer).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Device.h"
#include "Frame.h"
#include "PhysicalTime.h"
#include "PtyServer.h"
#include "VirtualReader.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

struct Bench {
    explicit Bench(sim::TimingModel timing)
        : folder(MakeFolder()),
          server(reader, timing, folder / "COM1"),
          device(folder, [] { return std::vector<std::string>{}; }) {
        reader.PutCard(
            transponder::MakeCoded(transponder::Format::EmMarine, {0x01, 0x02, 0x03, 1234}));
        device.SetPortParams({sizeof(TPortParams), 1, {}, 9600, 500, 1000, 500});
    }
    ~Bench() { std::filesystem::remove_all(folder); }

    // The log the program keeps, in its format.
    void LogTo(const std::filesystem::path& file) {
        TLogParams params{};
        params.Size = sizeof(TLogParams);
        std::strncpy(params.LogFile, file.c_str(), sizeof params.LogFile - 1);
        std::strncpy(params.TimeFormat, "dd.mm.yyyy hh:nn:ss ", sizeof params.TimeFormat - 1);
        std::strncpy(params.SendPrefix, "> ", sizeof params.SendPrefix - 1);
        std::strncpy(params.ReceivePrefix, "< ", sizeof params.ReceivePrefix - 1);
        device.SetLogParams(params);
    }

    static std::filesystem::path MakeFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    std::uint8_t Read() {
        std::array<std::uint8_t, 6> response{};
        std::int32_t length = 6;
        return device.Exchange(0x10, 0, nullptr, &length, response.data());
    }

    std::filesystem::path folder;
    sim::VirtualReader reader;
    sim::PtyServer server;
    device::Device device;
};

// The least a client of the terminal does for a read: the request written, a wait, the answer
// read until it is a whole frame. No port check, no log, no time-outs beyond one.
class BareClient {
  public:
    explicit BareClient(const std::string& terminal)
        : fd_(::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        termios settings{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(fd_, TCSANOW, &settings);
        }
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;
    ~BareClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // The answer's status, or -1 when no whole frame came within a second.
    int Read() {
        const auto request = protocol::EncodeFrame(protocol::kRequestMarker, 0x10, {});
        if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            return -1;
        }
        protocol::FrameParser parser(protocol::kAnswerMarker);
        std::array<std::uint8_t, 64> buffer{};
        while (parser.state() == protocol::FrameParser::State::NeedMore) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 1000) <= 0) {
                return -1;
            }
            const auto got = ::read(fd_, buffer.data(), buffer.size());
            for (ssize_t i = 0; i < got; ++i) {
                parser.Feed(buffer[static_cast<std::size_t>(i)]);
            }
        }
        return parser.state() == protocol::FrameParser::State::Complete ? parser.code() : -1;
    }

  private:
    int fd_;
};

// The library's exchange, with the log the program keeps, against a bare client's on a terminal
// of its own, alternately, so that both see the same machine.
void BM_ReadExchange_AgainstBareClient(benchmark::State& state) {
    Bench library({});
    library.LogTo(library.folder / "velmora.log");
    sim::VirtualReader bareReader;
    bareReader.PutCard(
        transponder::MakeCoded(transponder::Format::EmMarine, {0x01, 0x02, 0x03, 1234}));
    sim::PtyServer bareServer(bareReader, {});
    BareClient bare(bareServer.SlavePath());
    if (library.Read() != 0 || bare.Read() != 0) {
        state.SkipWithError("the virtual reader did not answer");
        return;
    }
    // Medians: on a busy machine a few exchanges wait for a core, whichever client they are.
    std::vector<double> libraryTimes;
    std::vector<double> bareTimes;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto libraryResult = library.Read();
        libraryTimes.push_back(bench::Seconds(Clock::now() - start));
        start = Clock::now();
        const auto bareResult = bare.Read();
        bareTimes.push_back(bench::Seconds(Clock::now() - start));
        if (libraryResult != 0 || bareResult != 0) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
    const double exchange = bench::Median(libraryTimes);
    const double bareExchange = bench::Median(bareTimes);
    state.counters["exchange_us"] = exchange * 1e6;
    state.counters["bare_us"] = bareExchange * 1e6;
    state.counters["ratio_to_bare"] = exchange / bareExchange;
}

// Request and answer of an EM-Marine read, in bytes on the line.
constexpr double kReadFrameBytes =
    (0 + 1 + protocol::kFrameOverhead) + (5 + 1 + protocol::kFrameOverhead);

void RunReads(benchmark::State& state, sim::TimingModel timing,
              std::optional<bench::ModelledTime> model) {
    Bench bench(timing);
    if (bench.Read() != 0) {
        state.SkipWithError("the virtual reader did not answer");
        return;
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        if (bench.Read() != 0) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
    const double perExchange = std::chrono::duration<double>(Clock::now() - start).count() /
                               static_cast<double>(state.iterations());
    if (model) {
        bench::ReportAgainst(state, perExchange, *model);
    }
    state.counters["exchange_ms"] = perExchange * 1e3;
}

void BM_ReadExchange_NoTimingModel(benchmark::State& state) {
    RunReads(state, {}, std::nullopt);
}

void BM_ReadExchange_9600Baud(benchmark::State& state) {
    const sim::TimingModel timing{true, false, 9600};
    RunReads(state, timing,
             bench::ModelledTime{kReadFrameBytes * bench::Seconds(timing.ByteTime())});
}

// The card's answer in the air too: one frame of it is physics, the reader's listening on for a
// second frame its own wait.
void BM_ReadExchange_9600BaudAndRf(benchmark::State& state) {
    const sim::TimingModel timing{true, true, 9600};
    bench::ModelledTime model{kReadFrameBytes * bench::Seconds(timing.ByteTime())};
    model += bench::ReadListen(transponder::Family::EmMarine);
    RunReads(state, timing, model);
}

BENCHMARK(BM_ReadExchange_NoTimingModel)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadExchange_AgainstBareClient)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadExchange_9600Baud)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ReadExchange_9600BaudAndRf)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
