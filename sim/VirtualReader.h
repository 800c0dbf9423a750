#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CardModel.h"
#include "Codes.h"
#include "ReaderOperations.h"
#include "Transponder.h"

namespace velmora::sim {

// How the next answers are spoiled, to try the program's handling of a misbehaving reader.
struct Fault {
    enum class Kind {
        None,
        Nack,
        Silence,
        Garbage,
        BadChecksum,
        Short,
        Long,
        Empty,
        Stray,
        Slow,
        Trickle
    };
    Kind kind = Kind::None;
    // Only answers to this command are spoiled (and counted); nothing: every answer.
    std::optional<std::uint8_t> command;
    std::uint8_t nack = 0;  // for Nack
    // For Slow: the gap in the middle of the answer. For Trickle: the gap before each byte after
    // the first, so that every gap stays within a next-character time-out while the whole answer
    // takes as long as one likes.
    std::chrono::milliseconds pause{0};
    int remaining = -1;  // answers still to spoil; -1 = until cleared
};

// One answer as it goes on the line: its bytes, where a pause falls, and when it may start.
struct Reply {
    std::vector<std::uint8_t> bytes;  // empty: the reader stays silent
    std::size_t pauseAfter = 0;       // bytes sent before the pause (Slow fault)
    std::chrono::milliseconds pause{0};
    std::chrono::milliseconds byteGap{0};  // before each byte after the first (Trickle fault)
    std::chrono::microseconds airTime{0};  // time the card operation takes on real hardware
    // Once its bytes are out the device is gone, as a cable pulled mid-answer: the server closes
    // its side of the terminal and takes the link away.
    bool hangUp = false;
    // A device that goes on working after its answer until the host speaks again: every
    // `streamPeriod` it sends what `stream` gives (a real-time sample stream), and once the
    // host's next bytes are there it sends `onHostInput` before it takes them (an acquisition
    // that was still waiting for its trigger gives up and answers).
    std::function<std::vector<std::uint8_t>()> stream;
    std::chrono::microseconds streamPeriod{0};
    std::vector<std::uint8_t> onHostInput;
};

// The reader-writer's firmware: answers request frames with the card in its field, the
// capability byte and any fault set. Safe to use from the console thread and the line thread.
class VirtualReader {
  public:
    static constexpr std::uint8_t kAllFamilies = protocol::kAllCapabilities;
    static constexpr std::uint32_t kDefaultPassword = 0x00000000;

    // Answers one well-formed request (command and data).
    Reply Handle(std::uint8_t command, std::span<const std::uint8_t> data);
    // Answer to a request whose checksum was wrong.
    Reply ChecksumError();

    void PutCard(Transponder card);
    void RemoveCard();
    bool HasCard() const;
    // A copy of the card in the field, blocks and lock bits as they are now.
    std::optional<Transponder> CardOnReader() const;
    std::string Dump() const;

    // One block write from a device that writes block by block (a Proxmark3's firmware): the
    // card in the field takes it as its chip does; nothing when the field is empty.
    std::optional<Transponder::WriteOutcome> WriteBlock(int block, std::uint32_t data,
                                                        std::optional<std::uint32_t> password);

    void SetCapabilities(std::uint8_t bits);
    std::uint8_t Capabilities() const;
    void SetPassword(std::uint32_t password);
    void SetFault(Fault fault);
    Fault CurrentFault() const;
    // What lies on the reader once the next write command (write step 2) has been answered: the
    // given card, or none. Lets a test take the card away, or swap it, between write and
    // read-back.
    void SetAfterWrite(std::optional<Transponder> card);
    void ClearAfterWrite();
    // Called with every card that leaves the field, laid over, taken off or swapped after a
    // write, so that a long run can tell which codes went out on cards. Runs on the thread that
    // moved the card, under the reader's lock.
    void OnCardLeaving(std::function<void(const Transponder&)> handler);

  private:
    std::vector<std::uint8_t> Answer(std::optional<std::uint8_t> command, std::uint8_t status,
                                     std::span<const std::uint8_t> data, Reply& reply);
    ReaderResult Run(std::uint8_t command, std::span<const std::uint8_t> data);
    bool Offers(Family family) const;
    void Replace(std::optional<Transponder> card);

    mutable std::mutex mutex_;
    std::optional<Transponder> card_;
    std::uint8_t capabilities_ = kAllFamilies;
    std::uint32_t password_ = kDefaultPassword;
    Fault fault_;
    std::optional<std::optional<Transponder>> afterWrite_;
    std::function<void(const Transponder&)> leaving_;
};

}  // namespace velmora::sim
