#pragma once

// Bits to a card code, one decoder per card format, over a bit stream read off a capture. The
// stream starts and ends wherever the capture did, so a frame may start at any bit ("every
// rotation"), and the frames before and after it may be cut by the capture's ends.
//
// A frame counts only when the bits around it repeat it: as many bits as a whole frame, taken
// after it and, where the capture ends too soon, before it (the two cut frames at the ends of a
// capture together hold a whole one). A stream that holds less than two frames needs every bit
// beside the frame to agree. Parities and fixed bits catch a wrong frame; the repeat catches a
// frame that a burst of noise made look right once.

#include <optional>

#include "BitStream.h"
#include "CardModel.h"
#include "Encodings.h"

namespace velmora::transponder {

std::optional<CardCode> SearchEmMarine(const BitStream& bits);
std::optional<HidCode> SearchHid(const BitStream& bits);
std::optional<CardCode> SearchMotorola(const BitStream& bits);

}  // namespace velmora::transponder
