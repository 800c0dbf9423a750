#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "BackendContext.h"
#include "CardModel.h"
#include "ExchangeLog.h"
#include "ReaderSettings.h"
#include "SerialLink.h"
#include "lurenta232.h"

namespace velmora::device {

// A request the device cannot carry out, known before anything reaches a card: the result code the
// exchange gives, the reason the program words for the operator (LURENTA232_REFUSAL_*), and the
// log's words. No refusal: result 0.
struct Refusal {
    std::uint8_t result = 0;
    std::uint8_t reason = LURENTA232_REFUSAL_NONE;
    std::string text;
    explicit operator bool() const { return result != 0; }
};

// One kind of device behind the library's four functions. It turns one request of the program's
// protocol (lurenta232/PROTOCOL.md, "Commands") into whatever its device speaks, and the device's
// answer back into the answer bytes and result code the program knows. The line itself (opening,
// dropping after a failure) is the caller's: a LinkError thrown here ends the line.
class Backend {
  public:
    virtual ~Backend() = default;

    // The device's name as the log and the capability answer show it.
    virtual std::string Name() const = 0;

    // `capacity` bytes fit in `response`; on success `*responseLength` says how many were put
    // there. Returns the status byte of the program's protocol or one of the library's codes.
    virtual std::uint8_t Exchange(const BackendContext& context, std::uint8_t command,
                                  std::span<const std::uint8_t> data, std::int32_t capacity,
                                  std::int32_t* responseLength, std::uint8_t* response) = 0;

    // What the device, as far as this line has seen it, would refuse of a request without sending
    // anything. A device that decides only on the card says nothing here.
    virtual Refusal Check(std::uint8_t /*command*/, std::span<const std::uint8_t> /*data*/) const {
        return {};
    }

    // The library's read of whatever card answers (protocol::kReadAnyCommand): `data` names the
    // family to try first. The answer's data leads with the read command of the family that read.
    // Unless a device reads better its own way, each family's read is one exchange, in turn,
    // until a card answers; a family the device does not offer is passed over, and a failure
    // that is no "no card" ends the read, since the next family would only meet it again.
    virtual std::uint8_t ReadAny(const BackendContext& context, std::span<const std::uint8_t> data,
                                 std::int32_t capacity, std::int32_t* responseLength,
                                 std::uint8_t* response);

    // The reason of the last refusal since ForgetRefusal; LURENTA232_REFUSAL_NONE when none.
    std::uint8_t LastRefusal() const { return lastRefusal_; }
    void ForgetRefusal() { lastRefusal_ = LURENTA232_REFUSAL_NONE; }
    // Check without an exchange: the reason is kept for LastRefusal, the log's words for
    // LastRefusalText.
    std::uint8_t CheckRequest(std::uint8_t command, std::span<const std::uint8_t> data) {
        auto refusal = BlankRefusal(command, data);
        if (!refusal) {
            refusal = Check(command, data);
        }
        lastRefusal_ = refusal.reason;
        lastRefusalText_ = std::move(refusal.text);
        return refusal.result;
    }
    const std::string& LastRefusalText() const { return lastRefusalText_; }

    // The blank `[Reader] Blank` names. A device that writes only T55xx blocks refuses the write
    // steps for an EM4305 before anything is sent.
    void SetBlank(BlankChip blank) { blank_ = blank; }
    // Whether the device lays a code of the family onto an EM4305 itself.
    virtual bool WritesEm4305(transponder::Family /*family*/) const { return false; }
    // Before an exchange: the blank's refusal, logged, or 0.
    std::uint8_t RefuseBlank(const BackendContext& context, std::uint8_t command,
                             std::span<const std::uint8_t> data) {
        const auto refusal = BlankRefusal(command, data);
        return refusal ? Refuse(context, refusal) : 0;
    }

  protected:
    // Logs a refusal met during an exchange, keeps its reason, and gives its result code.
    std::uint8_t Refuse(const BackendContext& context, const Refusal& refusal) {
        context.log.Failure(refusal.result, refusal.text);
        lastRefusal_ = refusal.reason;
        return refusal.result;
    }

    // A card of `family` read by ReadAny: its read command, then `answer`; a failure when that does
    // not fit `capacity`.
    static std::uint8_t PutReadAny(const BackendContext& context, transponder::Family family,
                                   std::span<const std::uint8_t> answer, std::int32_t capacity,
                                   std::int32_t* responseLength, std::uint8_t* response);

  private:
    Refusal BlankRefusal(std::uint8_t command, std::span<const std::uint8_t> data) const;

    std::uint8_t lastRefusal_ = LURENTA232_REFUSAL_NONE;
    BlankChip blank_ = BlankChip::T5577;
    std::string lastRefusalText_;
};

}  // namespace velmora::device
