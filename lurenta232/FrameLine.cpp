#include "FrameLine.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Codes.h"

namespace velmora::device {

AnswerDeadline AnswerDeadline::Start(const ExchangeTiming& timing, int deviceMs, int longestFrameMs,
                                     int frames) {
    AnswerDeadline deadline;
    const auto now = Clock::now();
    deadline.frameMs = longestFrameMs + timing.nextCharMs;
    deadline.answerMs = deviceMs + std::max(frames, 1) * longestFrameMs + timing.nextCharMs;
    deadline.firstByte = now + std::chrono::milliseconds(timing.totalMs + deviceMs);
    deadline.end = now + std::chrono::milliseconds(timing.totalMs + deadline.answerMs);
    return deadline;
}

std::uint8_t FailureOf(const BackendContext& context, Arrival arrival, const FrameReader& reader,
                       const std::string& noAnswer) {
    const auto fail = [&](std::uint8_t code, const std::string& what) {
        context.log.Failure(code, what);
        return code;
    };
    switch (arrival) {
        case Arrival::Frame:
            return 0;
        case Arrival::NoAnswer:
            return fail(protocol::kResultNoAnswer, noAnswer);
        case Arrival::BrokeOff:
        case Arrival::TooLate:
            return fail(protocol::kResultUnparsable, "answer broke off");
        case Arrival::BadChecksum:
            return fail(protocol::kResultBadChecksum, reader.Problem());
        case Arrival::Malformed:
            break;
    }
    return fail(protocol::kResultUnparsable, reader.Problem());
}

void FrameLine::Send(const BackendContext& context, std::span<const std::uint8_t> frame,
                     HiddenBytes hidden) {
    DropLeftovers(context);
    context.log.Sent(frame, hidden);
    quiet_ = false;
    context.link.Write(frame.data(), frame.size(), context.timing.writeMs);
}

void FrameLine::Abandon(std::optional<std::size_t> owed) {
    quiet_ = false;
    abandoned_ = true;
    skipping_ = true;
    owed_ = owed;
}

void FrameLine::DropLeftovers(const BackendContext& context) {
    if (quiet_ && pending_.empty()) {
        // Not looked at, to spare an idle poll a system call: whatever the device sent unasked
        // since is skipped when the answer is awaited, as the tail of an answer given up on is.
        skipping_ = true;
        unchecked_ = true;
        return;
    }
    const auto& timing = context.timing;
    std::array<std::uint8_t, 1024> buffer{};
    std::size_t dropped = pending_.size();
    pending_.clear();
    if (abandoned_ && owed_ != std::size_t{0}) {
        // The rest of the answer given up on, as an answer would come in: its next byte within
        // TotalTimeout when its size is known (else within NextCharTimeout of quiet), each later
        // one within NextCharTimeout, and all of it within that answer's own time.
        const auto giveUpBy = Clock::now() + std::chrono::milliseconds(timing.totalMs + answerMs_);
        std::size_t rest = 0;
        while (!owed_ || rest < *owed_) {
            const int gap = rest == 0 && owed_ ? timing.totalMs : timing.nextCharMs;
            const auto want = owed_ ? std::min(buffer.size(), *owed_ - rest) : buffer.size();
            const auto got =
                context.link.Read(buffer.data(), want, std::min(MsUntil(giveUpBy), gap));
            if (got == 0) {
                break;
            }
            rest += got;
        }
        dropped += rest;
    }
    abandoned_ = false;
    owed_.reset();
    while (const auto got = context.link.Read(buffer.data(), buffer.size(), 0)) {
        dropped += got;
    }
    if (dropped > 0) {
        context.log.Note("dropped " + std::to_string(dropped) +
                         " byte(s) left on the line before the request");
    }
}

Arrival FrameLine::Await(const BackendContext& context, FrameReader& reader,
                         const AnswerDeadline& deadline, bool logBytes) {
    const auto& timing = context.timing;
    answerMs_ = deadline.answerMs;
    reader.Reset();
    bytes_.clear();
    // Bytes skipped on a line not looked at before the request may have been the answer itself,
    // its start spoilt: when no frame follows, that is what the device said.
    const bool unchecked = std::exchange(unchecked_, false);
    std::size_t skippedInAll = 0;
    std::vector<std::uint8_t> skipped;
    const auto logSkipped = [&] {
        if (!skipped.empty()) {
            context.log.Received(skipped);
            context.log.Note("skipped " + std::to_string(skipped.size()) +
                             " byte(s) that came before the answer");
            skipped.clear();
        }
    };
    const auto giveUp = [&](Arrival arrival, std::optional<std::size_t> owed) {
        quiet_ = false;
        logSkipped();
        if (!bytes_.empty()) {
            context.log.Received(bytes_);
        }
        if (!bytes_.empty()) {
            Abandon(owed);
        } else {
            // An answer that comes after all is no answer to the next request.
            skipping_ = true;
        }
        return arrival;
    };

    std::array<std::uint8_t, 1024> buffer{};
    bool anyByte = false;
    Clock::time_point frameBy{};
    while (true) {
        if (pending_.empty()) {
            // The whole answer by its end; its first byte by its own time; within a frame, no
            // gap beyond NextCharTimeout and the frame whole within its own time.
            int wait = MsUntil(deadline.end);
            if (!anyByte) {
                wait = std::min(wait, MsUntil(deadline.firstByte));
            }
            bool timeIsUp = false;
            if (!bytes_.empty()) {
                wait = std::min(wait, MsUntil(frameBy));
                timeIsUp = wait <= timing.nextCharMs;
                wait = std::min(wait, timing.nextCharMs);
            }
            // Even with no time left, whatever has already arrived is taken.
            const auto got = context.link.Read(buffer.data(), buffer.size(), wait);
            if (got == 0) {
                if (bytes_.empty()) {
                    return giveUp(
                        unchecked && skippedInAll > 0 ? Arrival::Malformed : Arrival::NoAnswer,
                        std::nullopt);
                }
                return giveUp(timeIsUp ? Arrival::TooLate : Arrival::BrokeOff, reader.Missing());
            }
            pending_.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        }
        std::size_t used = 0;
        auto verdict = FrameReader::Verdict::NeedMore;
        while (used < pending_.size() && verdict == FrameReader::Verdict::NeedMore) {
            if (bytes_.empty()) {
                anyByte = true;
                frameBy = Clock::now() + std::chrono::milliseconds(deadline.frameMs);
            }
            bytes_.push_back(pending_[used]);
            verdict = reader.Feed(pending_[used++]);
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
        switch (verdict) {
            case FrameReader::Verdict::NeedMore:
                continue;
            case FrameReader::Verdict::Complete:
                logSkipped();
                if (logBytes) {
                    context.log.Received(bytes_);
                }
                skipping_ = false;
                quiet_ = pending_.empty();
                return Arrival::Frame;
            default:
                break;
        }
        // On a line not looked at, only bytes that cannot start a frame are the device's unasked
        // words; a frame that starts and then goes wrong is the answer, spoilt.
        if (skipping_ && (!unchecked || bytes_.size() == 1)) {
            // Not a frame but the tail of an earlier answer: its first byte goes, and the rest is
            // looked at again for the start of the frame awaited.
            skipped.push_back(bytes_.front());
            ++skippedInAll;
            pending_.insert(pending_.begin(), bytes_.begin() + 1, bytes_.end());
            bytes_.clear();
            reader.Reset();
            continue;
        }
        return giveUp(verdict == FrameReader::Verdict::BadChecksum ? Arrival::BadChecksum
                                                                   : Arrival::Malformed,
                      std::nullopt);
    }
}

std::vector<std::uint8_t> FrameLine::TakeWaiting() {
    std::vector<std::uint8_t> waiting;
    waiting.swap(pending_);
    return waiting;
}

}  // namespace velmora::device
