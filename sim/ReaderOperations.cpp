#include "ReaderOperations.h"

#include <bit>

namespace velmora::sim {

namespace {

constexpr int kOpcodeBits = 2;
constexpr std::uint32_t kWriteOpcode = 0b10;
constexpr int kAddressBits = 3;

using protocol::ParseWritePayload;
using protocol::ReadAnswerData;

// The block writes of one write step on one card, with their air time.
class WriteSession {
  public:
    WriteSession(Transponder& card, std::uint8_t flag, std::uint32_t readerPassword)
        : card_(card),
          flag_(flag),
          withPassword_((flag & kFlagHasPassword) != 0),
          password_(readerPassword) {}

    std::chrono::microseconds AirTime() const { return airTime_; }

    // kStatusWriteOk, or the NACK that stopped the block.
    std::uint8_t Write(int block, std::uint32_t data, bool lock) {
        airTime_ += BlockWriteTime(block, data, lock, withPassword_, password_);
        const auto sent = withPassword_ ? std::optional(password_) : std::nullopt;
        switch (card_.WriteBlock(block, data, lock, sent)) {
            case Transponder::WriteOutcome::Programmed:
                return kStatusWriteOk;
            case Transponder::WriteOutcome::PasswordRejected:
                return kNackPassword;
            case Transponder::WriteOutcome::Locked:
                return kNackLocked;
        }
        return kNackLocked;
    }

    // Only a card that is protected keeps its protection; see PrepareBlank.
    bool KeepsPassword() const { return withPassword_ && card_.InPasswordMode(); }

    std::uint8_t WriteConfig(Family family, bool lock) {
        const bool keepPassword = KeepsPassword();
        const auto chip = FlagChip(flag_);
        const std::uint32_t word =
            chip ? PackConfig(*chip, FamilyConfig(family, keepPassword)).value() : 0U;
        return Write(0, word, lock);
    }

  private:
    Transponder& card_;
    std::uint8_t flag_;
    bool withPassword_;
    std::uint32_t password_;
    std::chrono::microseconds airTime_ = kCardDetectTime;
};

}  // namespace

std::chrono::microseconds ReadListenTime(Family family) {
    return kFramesPerRead * FamilyFrameBits(family) * FamilyConfig(family).dataRate * kFieldCycle;
}

std::chrono::microseconds BlockWriteTime(int block, std::uint32_t data, bool lock,
                                         bool withPassword, std::uint32_t password) {
    int ones = std::popcount(kWriteOpcode) + (lock ? 1 : 0) + std::popcount(data) +
               std::popcount(static_cast<unsigned>(block));
    int bits = kOpcodeBits + 1 + 32 + kAddressBits;
    if (withPassword) {
        ones += std::popcount(password);
        bits += 32;
    }
    const int cycles = kStartGapCycles + bits * kWriteGapCycles + ones * kOneBitCycles +
                       (bits - ones) * kZeroBitCycles;
    return cycles * kFieldCycle + kProgrammingTime;
}

ReaderResult PrepareBlank(Transponder* card, Family family, std::uint8_t flag,
                          std::uint32_t readerPassword) {
    if (card == nullptr) {
        return {kNackNoCard, {}, kCardDetectTime};
    }
    WriteSession session(*card, flag, readerPassword);
    const std::uint8_t status = session.WriteConfig(family, false);
    return {status, {}, session.AirTime()};
}

ReaderResult WriteCode(Transponder* card, Family family, const std::vector<std::uint8_t>& payload,
                       std::uint32_t readerPassword) {
    const auto request = ParseWritePayload(family, payload);
    if (!request) {
        return {kNackBadPayload, {}, std::chrono::microseconds{0}};
    }
    if (card == nullptr) {
        return {kNackNoCard, {}, kCardDetectTime};
    }
    const bool lock = (request->flag & kFlagLock) != 0;
    WriteSession session(*card, request->flag, readerPassword);
    auto plan = PlanBlocks(*request, session.KeepsPassword());
    if (!plan) {
        // A flag naming no chip: this reader still writes the data, and block 0 as all zeros.
        auto anyChip = *request;
        anyChip.flag &= static_cast<std::uint8_t>((1U << kFlagChipShift) - 1);
        plan = PlanBlocks(anyChip, false);
        plan->back().word = 0;
    }
    std::uint8_t status = kStatusWriteOk;
    for (const auto& write : *plan) {
        status = session.Write(write.block, write.word, lock);
        if (status != kStatusWriteOk) {
            break;
        }
    }
    return {status, {}, session.AirTime()};
}

ReaderResult ReadCode(const Transponder* card, Family family) {
    ReaderResult noCard{kNackNoCard, {}, ReadListenTime(family)};
    if (card == nullptr) {
        return noCard;
    }
    const auto config = card->Configuration();
    const CardConfig expected = FamilyConfig(family);
    if (!config || config->dataRate != expected.dataRate ||
        config->modulation != expected.modulation) {
        return noCard;
    }
    const BitStream answer = card->Answer();
    ReaderResult result{kStatusReadOk, {}, ReadListenTime(family)};
    switch (family) {
        case Family::EmMarine: {
            const auto code = FindEmMarine(answer);
            if (!code) {
                return noCard;
            }
            result.data = ReadAnswerData(Format::EmMarine, *code);
            break;
        }
        case Family::Hid: {
            const auto hid = FindHid(answer);
            if (!hid) {
                return noCard;
            }
            result.data = ReadAnswerData(HidFormatForLength(hid->length).value(), hid->code);
            break;
        }
        case Family::Motorola: {
            const auto code = FindMotorola(answer);
            if (!code) {
                return noCard;
            }
            result.data = ReadAnswerData(Format::Motorola, *code);
            break;
        }
    }
    return result;
}

}  // namespace velmora::sim
