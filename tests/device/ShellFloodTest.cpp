// A command-line device's text is input like any other: a Flipper Zero that never stops talking
// costs its exchange's deadline and no more, and a read the program wants to end ends at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Codes.h"
#include "ExchangeLog.h"
#include "ExchangeTiming.h"
#include "FlipperBackend.h"
#include "FlipperShell.h"
#include "ScriptedLink.h"
#include "TempDir.h"

namespace velmora {
namespace {

namespace fz = protocol::flipper;
using Chunk = testing::ScriptedLink::Chunk;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Scheduling on a busy machine, never a threshold of its own.
constexpr auto kSlack = milliseconds(1500);

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A shell that answers the set-up and the rfid probe, then does `onRead` for the read command.
testing::ScriptedLink::Responder Shell(std::function<std::vector<Chunk>()> onRead) {
    return [onRead = std::move(onRead)](std::span<const std::uint8_t> request) {
        const std::string line(request.begin(), request.end());
        const std::string prompt(fz::kPrompt);
        if (line == std::string(1, fz::kInterrupt)) {
            return std::vector<Chunk>{{milliseconds(0), Bytes(prompt)}};
        }
        const auto command = line.substr(0, line.size() - 1);
        auto echo = Bytes(command + "\r\n");
        if (command == fz::kReadAsk) {
            auto chunks = onRead();
            chunks.insert(chunks.begin(), Chunk{milliseconds(0), echo});
            return chunks;
        }
        std::string said;
        if (command == "rfid") {
            said = std::string(fz::kUsage) + " rfid read\r\n";
        } else if (command == "device_info") {
            said = "firmware_version : 1.3.4\r\n";
        }
        return std::vector<Chunk>{{milliseconds(0), Bytes(command + "\r\n" + said + prompt)}};
    };
}

class ShellHarness {
  public:
    explicit ShellHarness(testing::ScriptedLink::Responder responder)
        : link_(std::move(responder)), context_{link_, timing_, log_, &stop_} {
        timing_.writeMs = 200;
        timing_.totalMs = 200;
        timing_.nextCharMs = 100;
        timing_.frameMs = 6;
        log_.Configure({dir_ / "device.log", "hh:nn:ss.zzz ", "> ", "< "});
    }

    // An EM-Marine read, timed.
    std::uint8_t Read() {
        std::array<std::uint8_t, 40> answer{};
        std::int32_t length = 0;
        const auto start = Clock::now();
        const auto result =
            backend_.Exchange(context_, 0x10, {}, answer.size(), &length, answer.data());
        took_ = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        log_.Flush();
        return result;
    }

    milliseconds took() const { return took_; }
    std::string Log() const { return testing::ReadText(dir_ / "device.log"); }
    std::atomic<bool>& stop() { return stop_; }
    testing::ScriptedLink& link() { return link_; }

  private:
    testing::TempDir dir_;
    testing::ScriptedLink link_;
    device::ExchangeTiming timing_;
    device::ExchangeLog log_;
    std::atomic<bool> stop_{false};
    device::BackendContext context_;
    device::FlipperBackend backend_;
    milliseconds took_{0};
};

// What a read window may take at most: its listen, each wait's share of the line (the banner's
// wait, the Ctrl+C that asks for a prompt, the set-up commands, the read's stop), with slack.
constexpr auto kReadBound = milliseconds(1110 + 6 * 700) + kSlack;

TEST(ShellFlood, TwelveMegabytesOfTextEndWithinTheReadsDeadline) {
    // Text as fast as the line takes it, with no prompt and no record: 12 MB in 64 KiB pieces.
    ShellHarness harness(Shell([] {
        std::vector<Chunk> flood;
        std::string piece;
        while (piece.size() < 64 * 1024) {
            piece += "\x1b[32m[D][Debug] what the device says between its answers\x1b[0m\r\n";
        }
        for (int i = 0; i < 12 * 1024 * 1024 / static_cast<int>(piece.size()); ++i) {
            flood.push_back({milliseconds(0), Bytes(piece)});
        }
        return flood;
    }));
    const auto result = harness.Read();
    EXPECT_NE(result, protocol::kStatusOk);
    EXPECT_LT(harness.took(), kReadBound) << "the flood held the read past its deadline";
    const auto log = harness.Log();
    // The log keeps the beginning of each oversized answer and its size, not the flood.
    EXPECT_LT(log.size(), std::size_t{64 * 1024}) << log.substr(0, 2000);
    EXPECT_NE(log.find("the log shows its first"), std::string::npos) << log.substr(0, 2000);
}

TEST(ShellFlood, EscapeSequencesCutBetweenReadsAreStillSkipped) {
    // A record printed with colour codes, each sequence split across two pieces of the answer.
    ShellHarness harness(Shell([] {
        return std::vector<Chunk>{
            {milliseconds(0),
             Bytes(std::string(fz::kReading) + "\r\n" + std::string(fz::kPressCtrlC) + "\r\n\x1b")},
            {milliseconds(30), Bytes("[1mEM4100 0A0B\x1b[")},
            {milliseconds(30), Bytes("0m0C04D2\r\n")},
            {milliseconds(30), Bytes(std::string(fz::kPrompt))}};
    }));
    EXPECT_EQ(harness.Read(), protocol::kStatusOk) << harness.Log();
}

TEST(ShellStop, AReadAskedToStopEndsAtOnceAsNoCard) {
    // A read that would listen for its whole window: no card ever comes.
    ShellHarness harness(Shell([] {
        return std::vector<Chunk>{{milliseconds(0), Bytes(std::string(fz::kReading) + "\r\n" +
                                                          std::string(fz::kPressCtrlC) + "\r\n")}};
    }));
    // The first read sets the shell up and listens its whole window.
    ASSERT_EQ(harness.Read(), protocol::kNackNoCard) << harness.Log();
    const auto whole = harness.took();
    std::thread stopper([&harness] {
        std::this_thread::sleep_for(milliseconds(100));
        harness.stop() = true;
    });
    const auto result = harness.Read();
    stopper.join();
    EXPECT_EQ(result, protocol::kNackNoCard) << harness.Log();
    EXPECT_LT(harness.took(), whole) << "the stopped read listened as long as a whole one";
    EXPECT_NE(harness.Log().find("stopped early"), std::string::npos) << harness.Log();
}

}  // namespace
}  // namespace velmora
