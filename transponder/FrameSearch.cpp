#include "FrameSearch.h"

#include <algorithm>

namespace velmora::transponder {

namespace {

// Whether the bits beside a frame at `start` repeat it, as FrameSearch.h sets out.
bool Repeated(const BitStream& bits, std::size_t start, std::size_t frameBits) {
    const std::size_t count = bits.size();
    const std::size_t wanted = std::min(frameBits, count - frameBits);
    std::size_t agreeing = 0;
    for (std::size_t i = start + frameBits; i < count && agreeing < wanted; ++i, ++agreeing) {
        if (bits[i] != bits[i - frameBits]) {
            return false;
        }
    }
    for (std::size_t i = start; i > 0 && agreeing < wanted; --i, ++agreeing) {
        if (bits[i - 1] != bits[i - 1 + frameBits]) {
            return false;
        }
    }
    return agreeing >= wanted;
}

// For the 64-bit frames: each start's frame value comes from the one before it, one bit shifted in.
// Only a frame whose fixed bits (`fixedMask`) are `fixed` is decoded: a start is a frame start
// once in hundreds, and the test costs one comparison where the decoder costs a call.
template <typename Decode>
std::optional<CardCode> Search64(const BitStream& bits, std::uint64_t fixedMask,
                                 std::uint64_t fixed, Decode decode) {
    constexpr std::size_t kBits = 64;
    if (bits.size() < kBits) {
        return std::nullopt;
    }
    std::uint64_t frame = 0;
    for (std::size_t i = 0; i < kBits; ++i) {
        frame = (frame << 1) | bits[i];
    }
    for (std::size_t start = 0;; ++start) {
        if ((frame & fixedMask) == fixed) {
            const auto found = decode(frame);
            if (found && Repeated(bits, start, kBits)) {
                return found;
            }
        }
        if (start + kBits >= bits.size()) {
            return std::nullopt;
        }
        frame = (frame << 1) | bits[start + kBits];
    }
}

}  // namespace

std::optional<CardCode> SearchEmMarine(const BitStream& bits) {
    static_assert(kEmMarineFrameBits == 64);
    constexpr std::uint64_t kHeader = std::uint64_t{0x1FF} << 55;  // nine ones lead the frame
    return Search64(bits, kHeader, kHeader, DecodeEmMarine);
}

std::optional<HidCode> SearchHid(const BitStream& bits) {
    if (bits.size() < static_cast<std::size_t>(kHidFrameBits)) {
        return std::nullopt;
    }
    // The preamble's eight bits roll along with the start, so that only a start behind a
    // preamble costs a frame's decoding.
    unsigned preamble = static_cast<unsigned>(CyclicBits(bits, 0, 8));
    for (std::size_t start = 0; start + kHidFrameBits <= bits.size(); ++start) {
        if (start > 0) {
            preamble = ((preamble << 1) | bits[start + 7]) & 0xFFU;
        }
        if (preamble != kHidPreamble) {
            continue;
        }
        const BitStream frame(bits.begin() + static_cast<std::ptrdiff_t>(start),
                              bits.begin() + static_cast<std::ptrdiff_t>(start + kHidFrameBits));
        const auto wiegand = DecodeHidFrame(frame);
        const auto code = wiegand ? DecodeWiegand(*wiegand) : std::nullopt;
        if (code && Repeated(bits, start, kHidFrameBits)) {
            return HidCode{wiegand->length, *code};
        }
    }
    return std::nullopt;
}

std::optional<CardCode> SearchMotorola(const BitStream& bits) {
    static_assert(kMotorolaFrameBits == 64);
    return Search64(bits, 0, 0, DecodeMotorola);
}

}  // namespace velmora::transponder
