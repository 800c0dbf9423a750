#include "DeskWriter.h"

#include <string>

#include "CodePayload.h"
#include "Codes.h"

namespace velmora::device {

Refusal CheckDeskWriterFlag(std::uint8_t flag, BlankChip blank, const char* device) {
    const auto refuse = [device](std::uint8_t reason, const std::string& why) {
        return Refusal{protocol::kNackParameters, reason,
                       std::string("the ") + device + " " + why + "; nothing was written"};
    };
    if ((flag & protocol::kFlagHasPassword) != 0) {
        return refuse(LURENTA232_REFUSAL_PASSWORD, "has no command for a blank with a password");
    }
    if ((flag & protocol::kFlagLock) != 0) {
        return refuse(LURENTA232_REFUSAL_LOCK, "cannot set overwrite protection");
    }
    const auto chip = protocol::FlagChip(flag);
    if (!chip) {
        return refuse(LURENTA232_REFUSAL_NO_CHIP, "was given a card flag that names no chip");
    }
    // On an EM4305 the flag's chip (a T55xx block 0 layout) has nothing to describe.
    if (blank == BlankChip::T5577 && *chip != transponder::Chip::T5557) {
        return refuse(LURENTA232_REFUSAL_CHIP_5557,
                      "writes block 0 of a T5577 in its own T5557 layout, which a " +
                          std::string(transponder::ChipName(*chip)) + " does not read");
    }
    return {};
}

Refusal DeskWriterFamilyRefusal(const char* device) {
    return {protocol::kNackCommand, LURENTA232_REFUSAL_FAMILY,
            std::string("the ") + device + " writes and reads EM-Marine cards only"};
}

}  // namespace velmora::device
