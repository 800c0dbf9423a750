#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Backend.h"
#include "CodePayload.h"
#include "Codes.h"
#include "ReaderSettings.h"

namespace velmora::device {

// What the cheap desk writers (lurenta232/devices/IDRW.md) can honour of a card flag. They lay an
// EM-Marine code onto the blank their setting names with a command of their own: no password, no
// lock bits, and on a T5577 their own block 0, which is the T5557 layout. A flag asking for more
// is refused before anything is sent.
Refusal CheckDeskWriterFlag(std::uint8_t flag, BlankChip blank, const char* device);

// The refusal for a family other than EM-Marine.
Refusal DeskWriterFamilyRefusal(const char* device);

// What the desk writers share: they take the same EM-Marine steps under the same flag rules, so
// the command's meaning and every refusal are decided here, and a writer only says how its own
// link carries the query, the read and the two write steps.
class DeskWriterBackend : public Backend {
  public:
    std::uint8_t Exchange(const BackendContext& context, std::uint8_t command,
                          std::span<const std::uint8_t> data, std::int32_t capacity,
                          std::int32_t* responseLength, std::uint8_t* response) final;
    Refusal Check(std::uint8_t command, std::span<const std::uint8_t> data) const final;
    // Its own command names the chip: an EM4305 is one of its two blanks.
    bool WritesEm4305(transponder::Family family) const final {
        return family == transponder::Family::EmMarine;
    }

  protected:
    // `device` names the writer in the log and in refusals ("the <device> ...").
    DeskWriterBackend(BlankChip blank, const char* device) : blank_(blank), device_(device) {}

    BlankChip Blank() const { return blank_; }

    virtual std::uint8_t Query(const BackendContext& context, std::int32_t capacity,
                               std::int32_t* responseLength, std::uint8_t* response) = 0;
    // Before any card command, once its family is accepted: 0, or the failure that ends it.
    virtual std::uint8_t Ready(const BackendContext& /*context*/) { return 0; }
    virtual std::uint8_t Read(const BackendContext& context, std::int32_t capacity,
                              std::int32_t* responseLength, std::uint8_t* response) = 0;
    // Step 1, its flag already accepted.
    virtual std::uint8_t Prepare(const BackendContext& context) = 0;
    // Step 2, its request parsed and its flag accepted.
    virtual std::uint8_t Write(const BackendContext& context,
                               const protocol::WriteRequest& request) = 0;

    // The query's answer: the model's name and EM-Marine as the one family.
    template <std::size_t N>
    static std::uint8_t PutQueryAnswer(const BackendContext& context, const char (&model)[N],
                                       std::int32_t capacity, std::int32_t* responseLength,
                                       std::uint8_t* response) {
        static_assert(N - 1 <= protocol::kModelNameLength);
        return PutModelAnswer(context, std::string_view(model, N - 1), capacity, responseLength,
                              response);
    }

  private:
    static std::uint8_t PutModelAnswer(const BackendContext& context, std::string_view model,
                                       std::int32_t capacity, std::int32_t* responseLength,
                                       std::uint8_t* response);

    BlankChip blank_;
    const char* device_;
};

}  // namespace velmora::device
