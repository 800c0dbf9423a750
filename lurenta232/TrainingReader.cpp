#include "TrainingReader.h"

#include <chrono>
#include <deque>
#include <thread>
#include <utility>

#include "CodePayload.h"
#include "Codes.h"
#include "Frame.h"
#include "Transponder.h"

namespace velmora::device {
namespace {

using Clock = std::chrono::steady_clock;

// The bits of a card flag that say which blank takes the write.
constexpr std::uint8_t kBlankBits =
    static_cast<std::uint8_t>((0x07U << protocol::kFlagChipShift) | protocol::kFlagHasPassword);

bool IsWriteStep(std::uint8_t command) {
    const auto step = protocol::DecodeCommand(command);
    return step && step->step != 0;
}

// The reader's side of a line in this process: requests are answered as they are written, and
// each byte of the answer can be read once a real reader's would have arrived.
class TrainingLink final : public SerialLink {
  public:
    TrainingLink(TrainingReader& reader, bool timed) : reader_(reader), timed_(timed) {}

    void Write(const std::uint8_t* bytes, std::size_t count, int /*timeoutMs*/) override {
        for (std::size_t i = 0; i < count; ++i) {
            if (requestBytes_ == 0) {
                requestStart_ = Clock::now();
            }
            ++requestBytes_;
            switch (parser_.Feed(bytes[i])) {
                case protocol::FrameParser::State::NeedMore:
                    continue;
                case protocol::FrameParser::State::Complete:
                    Queue(reader_.Handle(parser_.code(), parser_.data()));
                    break;
                case protocol::FrameParser::State::BadChecksum:
                    Queue(reader_.ChecksumError());
                    break;
                default:
                    break;  // line noise: the reader waits for the next start marker
            }
            parser_.Reset();
            requestBytes_ = 0;
        }
    }

    std::size_t Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        const auto until =
            pending_.empty() || pending_.front().due > deadline ? deadline : pending_.front().due;
        // Windows' sleeps count in whole milliseconds and may end before the time asked for, and
        // a read that returns early with nothing is a time-out to the caller.
        while (Clock::now() < until) {
            std::this_thread::sleep_until(until);
        }
        return Take(buffer, max);
    }

    std::size_t InputWaiting() override {
        const auto now = Clock::now();
        std::size_t waiting = 0;
        for (const auto& byte : pending_) {
            if (byte.due > now) {
                break;
            }
            ++waiting;
        }
        return waiting;
    }

  private:
    struct TimedByte {
        std::uint8_t value;
        Clock::time_point due;
    };

    // A real reader starts its answer once the request is on the line and the card operation is
    // done, and each byte is there once its stop bit is.
    void Queue(const sim::Reply& reply) {
        const auto byteTime =
            std::chrono::nanoseconds(10'000'000'000LL / TrainingReader::kLineBaud);
        auto due = requestStart_;
        if (timed_) {
            due += byteTime * static_cast<long>(requestBytes_) + reply.airTime;
        }
        for (const auto byte : reply.bytes) {
            if (timed_) {
                due += byteTime;
            }
            pending_.push_back({byte, due});
        }
    }

    std::size_t Take(std::uint8_t* buffer, std::size_t max) {
        const auto now = Clock::now();
        std::size_t taken = 0;
        while (taken < max && !pending_.empty() && pending_.front().due <= now) {
            buffer[taken++] = pending_.front().value;
            pending_.pop_front();
        }
        return taken;
    }

    TrainingReader& reader_;
    bool timed_;
    protocol::FrameParser parser_{protocol::kRequestMarker};
    std::size_t requestBytes_ = 0;
    Clock::time_point requestStart_{};
    std::deque<TimedByte> pending_;
};

}  // namespace

TrainingReader::TrainingReader() {
    // The reader is found with a blank on it, of the chip most blanks sold are.
    WriteComing(static_cast<std::uint8_t>(static_cast<unsigned>(transponder::Chip::T5557)
                                          << protocol::kFlagChipShift));
}

std::unique_ptr<SerialLink> TrainingReader::OpenLine(std::uint32_t password, bool timed) {
    password_ = password;
    reader_.SetPassword(password);
    return std::make_unique<TrainingLink>(*this, timed);
}

void TrainingReader::WriteComing(std::uint8_t flag) {
    const auto wanted = static_cast<std::uint8_t>(flag & kBlankBits);
    if (blankFor_ == wanted) {
        return;
    }
    // A flag that names no chip gets the most common blank, which its write then fails on as
    // it would on any real one.
    const auto chip = protocol::FlagChip(flag).value_or(transponder::Chip::T5557);
    const bool withPassword = (flag & protocol::kFlagHasPassword) != 0;
    reader_.PutCard(transponder::MakeBlank(
        chip, withPassword ? std::optional<std::uint32_t>(password_) : std::nullopt));
    blankFor_ = wanted;
}

sim::Reply TrainingReader::Handle(std::uint8_t command, std::span<const std::uint8_t> data) {
    const auto step = protocol::DecodeCommand(command);
    if (step && step->step == 1 && data.size() == 1) {
        WriteComing(data[0]);
    }
    if (IsWriteStep(command)) {
        blankFor_.reset();
    }
    return reader_.Handle(command, data);
}

sim::Reply TrainingReader::ChecksumError() {
    return reader_.ChecksumError();
}

std::optional<transponder::Transponder> TrainingReader::CardOnReader() const {
    return reader_.CardOnReader();
}

}  // namespace velmora::device
