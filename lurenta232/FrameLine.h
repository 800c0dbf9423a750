#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Backend.h"
#include "ExchangeTiming.h"

namespace velmora::device {

// A device's frame parser as the frame wait drives it: bytes in, one verdict out.
class FrameReader {
  public:
    enum class Verdict { NeedMore, Complete, BadChecksum, Malformed };

    virtual ~FrameReader() = default;
    virtual void Reset() = 0;
    virtual Verdict Feed(std::uint8_t byte) = 0;
    // Bytes the frame still needs at least; 0 once it is complete or broken.
    virtual std::size_t Missing() const = 0;
    // What is wrong with a malformed frame, in the log's words.
    virtual std::string Problem() const = 0;
};

// A protocol's parser behind the frame wait. Its states NeedMore and Complete say so by name;
// every state it breaks off in is listed with the log's words for it, and whether it means a
// checksum that did not match (any other is a malformed frame).
template <class Parser>
class ParserReader final : public FrameReader {
  public:
    using State = typename Parser::State;
    struct Broken {
        State state;
        const char* problem;
        bool checksum;
    };

    template <class... Args>
    explicit ParserReader(std::span<const Broken> broken, Args&&... args)
        : broken_(broken), parser_(std::forward<Args>(args)...) {}

    void Reset() override { parser_.Reset(); }
    Verdict Feed(std::uint8_t byte) override {
        switch (parser_.Feed(byte)) {
            case State::NeedMore:
                return Verdict::NeedMore;
            case State::Complete:
                return Verdict::Complete;
            default:
                return Find().checksum ? Verdict::BadChecksum : Verdict::Malformed;
        }
    }
    std::size_t Missing() const override { return parser_.Missing(); }
    std::string Problem() const override { return Find().problem; }
    const Parser& parser() const { return parser_; }

  private:
    Broken Find() const {
        for (const auto& broken : broken_) {
            if (broken.state == parser_.state()) {
                return broken;
            }
        }
        return {parser_.state(), "malformed frame", false};
    }

    std::span<const Broken> broken_;
    Parser parser_;
};

// When one request's answer must be in, fixed as the request goes out. No frame that arrives
// meanwhile (debug text, tiny download chunks, answers to something else) can move it.
struct AnswerDeadline {
    Clock::time_point firstByte;  // the answer's first byte
    Clock::time_point end;        // the last byte of every frame of the answer
    int frameMs = 0;              // one frame from its first byte to its last, at most
    int answerMs = 0;             // what the device and the line may take after the first byte

    // `deviceMs`: what the device itself spends on the command before it answers;
    // `longestFrameMs`: the line time of the device's longest frame; `frames`: how many frames
    // the answer has at most.
    static AnswerDeadline Start(const ExchangeTiming& timing, int deviceMs, int longestFrameMs,
                                int frames = 1);
    bool Passed() const { return Clock::now() >= end; }
};

// How a wait for a frame ended.
enum class Arrival {
    Frame,        // a whole frame, sound as far as its parser can tell
    NoAnswer,     // not one byte of a frame in time
    BrokeOff,     // part of a frame, then silence
    TooLate,      // part of a frame, not whole by its time
    BadChecksum,  // a whole frame whose check bytes do not match
    Malformed,    // a frame its parser refused (start, length)
};

// The library's result code for a wait that brought no frame, logged with what went wrong; 0 for a
// frame. `noAnswer` is the log's words for silence.
std::uint8_t FailureOf(const BackendContext& context, Arrival arrival, const FrameReader& reader,
                       const std::string& noAnswer);

// The one road every device's frames take on the line. Before a request on a line just opened, or
// after an answer that did not come whole and alone, whatever is waiting is dropped, and after an
// answer given up part-way its rest is awaited (within that answer's own time) and dropped too. A
// rest that trickles in beyond even that is skipped when the next answer is awaited: its bytes
// cannot start a sound frame, so the wait looks for the next frame's start instead of failing on
// them. Every wait ends by its deadline. Bytes are read as many as have come, so that an idle
// poll's answer costs one wait and one read.
class FrameLine {
  public:
    void Send(const BackendContext& context, std::span<const std::uint8_t> frame,
              HiddenBytes hidden = {});

    // Takes bytes until `reader` holds one whole frame or the deadline passes. The frame's bytes
    // (or the broken start of one) are in bytes() and, with `logBytes`, in the log; a failure
    // marks the answer as given up.
    Arrival Await(const BackendContext& context, FrameReader& reader,
                  const AnswerDeadline& deadline, bool logBytes = true);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    // Bytes that came right behind the frame just taken, in the same reads as its own. What comes
    // later is dropped before the next request.
    std::vector<std::uint8_t> TakeWaiting();

    // The caller gives up on the answer (it was for another command, say): the rest of it may
    // still arrive. `owed`: how many bytes it still owes, when that is known.
    void Abandon(std::optional<std::size_t> owed = std::nullopt);

  private:
    void DropLeftovers(const BackendContext& context);

    bool abandoned_ = false;
    // The last answer came whole with nothing behind it, and nothing was sent since: a device that
    // only answers owes the line nothing, so the line is not looked at before the next request;
    // bytes it sends unasked all the same are skipped while that answer is awaited. False on a
    // line just opened, whose device may have said something before anybody asked.
    bool quiet_ = false;
    // Until the next whole frame, bytes that cannot start one are leftovers, not an answer.
    bool skipping_ = false;
    // The line was not looked at before the request just sent.
    bool unchecked_ = false;
    std::optional<std::size_t> owed_;
    // Bytes of the next frame read while skipping leftovers.
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> bytes_;
    // What the answer awaited last may take after its first byte, for its rest's drain.
    int answerMs_ = 0;
};

}  // namespace velmora::device
