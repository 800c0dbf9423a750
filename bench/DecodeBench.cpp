// The card tool deciding which card a real capture holds: the CPU of the whole `velmora-card
// decode` process (start-up, reading the file, every family tried), less that of a 100-sample
// capture run beside it (what the process costs whatever it reads), set against the capture's
// antenna time at 125 kHz. Goal: at most 0.004, and a capture ten times as long no dearer per
// second of antenna time. The capture is a real EM4102 card's, 16,000 samples (../shared/lf-traces,
// or the folder VELMORA_LF_TRACES names); the long one is ten of it in a row, the short one its
// first 100.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PhysicalTime.h"
#include "TempDir.h"

extern char** environ;

namespace {

using namespace velmora;

constexpr double kFieldCycleSeconds = 8e-6;  // one sample per 125 kHz carrier cycle

std::filesystem::path Traces() {
    if (const char* folder = std::getenv("VELMORA_LF_TRACES")) {
        return folder;
    }
    return VELMORA_LF_TRACES;
}

// The CPU, user and system, of one `velmora-card decode` of `capture`; nothing when it could not
// run.
std::optional<double> DecodeCpuSeconds(const std::filesystem::path& capture) {
    const std::string tool = VELMORA_CARD_TOOL;
    std::vector<std::string> words{tool, "decode", capture.string()};
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int failed = ::posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1) {
        return std::nullopt;
    }
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::size_t SampleCount(const std::string& text) {
    std::size_t lines = 0;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

void BM_DecodeRealCapture(benchmark::State& state) {
    const auto real = Traces() / "lf_EM4102-1.pm3";
    std::ifstream in(real);
    std::stringstream whole;
    whole << in.rdbuf();
    const auto text = whole.str();
    if (text.empty()) {
        state.SkipWithError(("no capture at " + real.string()).c_str());
        return;
    }
    const testing::TempDir folder;
    std::string shortText;
    std::istringstream lines(text);
    for (std::string line; shortText.size() < text.size() && std::getline(lines, line);) {
        if (SampleCount(shortText) == 100) {
            break;
        }
        shortText += line + "\n";
    }
    std::string longText;
    for (int i = 0; i < 10; ++i) {
        longText += text;
    }
    testing::WriteText(folder / "short.pm3", shortText);
    testing::WriteText(folder / "long.pm3", longText);

    std::vector<double> shortCpu;
    std::vector<double> realCpu;
    std::vector<double> longCpu;
    for (auto _ : state) {
        const auto s = DecodeCpuSeconds(folder / "short.pm3");
        const auto r = DecodeCpuSeconds(real);
        const auto l = DecodeCpuSeconds(folder / "long.pm3");
        if (!s || !r || !l) {
            state.SkipWithError("velmora-card did not run");
            return;
        }
        shortCpu.push_back(*s);
        realCpu.push_back(*r);
        longCpu.push_back(*l);
    }
    // Medians of the differences run by run: the CPU a process start costs drifts with what
    // else the machine does, by more than the capture's share, but alike for runs side by side.
    std::vector<double> realOver;
    std::vector<double> longOver;
    for (std::size_t i = 0; i < shortCpu.size(); ++i) {
        realOver.push_back(realCpu[i] - shortCpu[i]);
        longOver.push_back(longCpu[i] - shortCpu[i]);
    }
    const double base = bench::Median(shortCpu);
    const double realAntenna = static_cast<double>(SampleCount(text)) * kFieldCycleSeconds;
    const double realRatio = bench::Median(realOver) / realAntenna;
    const double longRatio = bench::Median(longOver) / (10 * realAntenna);
    state.counters["process_ms_100"] = base * 1e3;
    state.counters["process_ms_16k"] = bench::Median(realCpu) * 1e3;
    state.counters["process_ms_160k"] = bench::Median(longCpu) * 1e3;
    state.counters["ratio_to_antenna_16k"] = realRatio;
    state.counters["ratio_to_antenna_160k"] = longRatio;
    state.counters["ratio_to_goal"] = realRatio / 0.004;
    state.counters["long_over_short_per_second"] = longRatio / realRatio;
}
BENCHMARK(BM_DecodeRealCapture)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
