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

template <typename Decode>
auto Search(const BitStream& bits, std::size_t frameBits, Decode decode)
    -> decltype(decode(bits, std::size_t{0})) {
    if (bits.size() < frameBits) {
        return std::nullopt;
    }
    for (std::size_t start = 0; start + frameBits <= bits.size(); ++start) {
        auto found = decode(bits, start);
        if (found && Repeated(bits, start, frameBits)) {
            return found;
        }
    }
    return std::nullopt;
}

// For the 64-bit frames: each start's frame value comes from the one before it, one bit shifted in.
template <typename Decode>
std::optional<CardCode> Search64(const BitStream& bits, Decode decode) {
    constexpr std::size_t kBits = 64;
    if (bits.size() < kBits) {
        return std::nullopt;
    }
    std::uint64_t frame = CyclicBits(bits, 0, kBits);
    for (std::size_t start = 0;; ++start) {
        const auto found = decode(frame);
        if (found && Repeated(bits, start, kBits)) {
            return found;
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
    return Search64(bits, DecodeEmMarine);
}

std::optional<HidCode> SearchHid(const BitStream& bits) {
    return Search(
        bits, kHidFrameBits, [](const BitStream& s, std::size_t start) -> std::optional<HidCode> {
            if (CyclicBits(s, start, 8) != kHidPreamble) {
                return std::nullopt;
            }
            const BitStream frame(s.begin() + static_cast<std::ptrdiff_t>(start),
                                  s.begin() + static_cast<std::ptrdiff_t>(start + kHidFrameBits));
            const auto wiegand = DecodeHidFrame(frame);
            const auto code = wiegand ? DecodeWiegand(*wiegand) : std::nullopt;
            if (!code) {
                return std::nullopt;
            }
            return HidCode{wiegand->length, *code};
        });
}

std::optional<CardCode> SearchMotorola(const BitStream& bits) {
    static_assert(kMotorolaFrameBits == 64);
    return Search64(bits, DecodeMotorola);
}

}  // namespace velmora::transponder
