#include "FlipperProtocols.h"

#include <bit>
#include <cstdio>

#include "Encodings.h"

namespace velmora::sim::flipper {
namespace {

using transponder::BitStream;
using transponder::Modulation;

constexpr std::chrono::microseconds kFieldCycle{8};

constexpr ProtocolInfo kProtocols[] = {
    {protocol::flipper::kEm4100, 5, Window::Ask, 3},
    {protocol::flipper::kEm4100Rf32, 5, Window::Ask, 3},
    {protocol::flipper::kEm4100Rf16, 5, Window::Ask, 3},
    {protocol::flipper::kH10301, 3, Window::Ask, 3},
    {protocol::flipper::kIndala26, 4, Window::Psk, 6},
    {protocol::flipper::kHidProx, 6, Window::Ask, 6},
};

// Block 0 fields of the T5577 (lib/lfrfid/tools/t5577.h).
constexpr std::uint32_t kT5577Manchester = 0x00008000;
constexpr std::uint32_t kT5577Fsk2a = 0x00007000;
constexpr std::uint32_t kT5577Psk1 = 0x00001000;
constexpr std::uint32_t kT5577Rf16 = 0x00040000;
constexpr std::uint32_t kT5577Rf32 = 0x00080000;
constexpr std::uint32_t kT5577Rf50 = 0x00100000;
constexpr std::uint32_t kT5577Rf64 = 0x00140000;
constexpr int kT5577MaxBlockShift = 5;
// The EM4305 configuration word's fields (lib/lfrfid/tools/em4305.h).
constexpr std::uint32_t kEm4305Manchester = 0x00000040;
constexpr int kEm4305MaxBlockShift = 14;

// H10301's fixed head in the 44-bit word: OEM code 0000001 and the format bits 00000000001.
constexpr std::uint64_t kH10301Head = 0x801;
constexpr std::uint8_t kHidPreamble = 0x1D;
constexpr int kHidFrameBits = 96;
// What HIDProx's decoder holds before it looks: a preamble, the coded word, the next preamble.
constexpr int kHidProxBufferBits = 104;
// Indala26: 1010, 28 zeros and a 1 at the start of each 64-bit frame; its decoder looks for two,
// at the start of a 104-bit buffer that every restart of the decoders clears.
constexpr std::uint64_t kIndalaPreamble33 = 0x1'4000'0001ULL;
constexpr int kIndalaBufferBits = 104;

int EmRate(std::string_view name) {
    if (name == protocol::flipper::kEm4100Rf32) {
        return 32;
    }
    if (name == protocol::flipper::kEm4100Rf16) {
        return 16;
    }
    return 64;
}

std::uint32_t T5577Rate(int rate) {
    switch (rate) {
        case 16:
            return kT5577Rf16;
        case 32:
            return kT5577Rf32;
        default:
            return kT5577Rf64;
    }
}

// Bit `index` of `data`, the first bit the top bit of byte 0 (lib/lfrfid/tools/bit_lib).
bool BitOf(std::span<const std::uint8_t> data, std::size_t index) {
    return ((data[index / 8] >> (7 - index % 8)) & 1U) != 0;
}

std::uint64_t BitsOf(std::span<const std::uint8_t> data, std::size_t first, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 1) | (BitOf(data, first + static_cast<std::size_t>(i)) ? 1U : 0U);
    }
    return value;
}

std::vector<std::uint8_t> BytesOf(std::uint64_t value, int count) {
    std::vector<std::uint8_t> bytes;
    for (int i = count - 1; i >= 0; --i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

std::uint64_t Reversed(std::uint64_t value) {
    std::uint64_t out = 0;
    for (int i = 0; i < 64; ++i) {
        out = (out << 1) | ((value >> i) & 1U);
    }
    return out;
}

// The preamble, then each bit of the word as 10 (one) or 01 (zero): 96 bits in three blocks. The
// firmware's encoder, kept apart from the card model's so that the tests hold the one against the
// other; EM4100's frame is the standard one, which the card model's encoder gives.
std::vector<std::uint32_t> HidBlocks(std::uint64_t word) {
    BitStream frame = transponder::ToBits(kHidPreamble, 8);
    for (int i = transponder::kHidWordBits - 1; i >= 0; --i) {
        const bool one = ((word >> i) & 1U) != 0;
        frame.push_back(one ? 1 : 0);
        frame.push_back(one ? 0 : 1);
    }
    return transponder::FrameBlocks(frame);
}

// The 44-bit word of the HID frame starting at `start` in a cyclic answer, when the frame has its
// preamble, good pairs, and the next frame's preamble behind it.
std::optional<std::uint64_t> HidWordAt(const BitStream& bits, std::size_t start) {
    if (transponder::CyclicBits(bits, start, 8) != kHidPreamble ||
        transponder::CyclicBits(bits, start + kHidFrameBits, 8) != kHidPreamble) {
        return std::nullopt;
    }
    std::uint64_t word = 0;
    for (int pair = 0; pair < transponder::kHidWordBits; ++pair) {
        const auto value =
            transponder::CyclicBits(bits, start + 8 + 2 * static_cast<std::size_t>(pair), 2);
        if (value != 0b10 && value != 0b01) {
            return std::nullopt;
        }
        word = (word << 1) | (value == 0b10 ? 1U : 0U);
    }
    return word;
}

// H10301's own test of the word: its head, then odd parity over the last 13 of its 26 bits and
// even parity over the first 13.
std::optional<Record> AsH10301(std::uint64_t word) {
    if ((word >> 26) != kH10301Head) {
        return std::nullopt;
    }
    const std::uint64_t bits26 = word & ((1ULL << 26) - 1);
    if (std::popcount(bits26 & 0x1FFF) % 2 != 1 || std::popcount(bits26 >> 13) % 2 != 0) {
        return std::nullopt;
    }
    return Record{protocol::flipper::kH10301,
                  {static_cast<std::uint8_t>(bits26 >> 17), static_cast<std::uint8_t>(bits26 >> 9),
                   static_cast<std::uint8_t>(bits26 >> 1)}};
}

std::chrono::microseconds BitsTime(int bits, int rate) {
    return bits * rate * kFieldCycle;
}

// The EM4305's word as it goes on air: four lines of 8 bits, each with its even parity, then the
// 8 column parities and a 0 (lib/lfrfid/tools/em4305.c, em4305_prepare_data).
std::uint64_t Em4305Coded(std::uint32_t data) {
    std::uint64_t coded = 0;
    for (int line = 0; line < 4; ++line) {
        const auto byte = static_cast<std::uint8_t>(data >> (line * 8));
        for (int bit = 0; bit < 8; ++bit) {
            coded = (coded << 1) | ((byte >> bit) & 1U);
        }
        coded = (coded << 1) | (std::popcount(byte) & 1U);
    }
    for (int column = 0; column < 8; ++column) {
        unsigned parity = 0;
        for (int line = 0; line < 4; ++line) {
            parity ^= (data >> (line * 8 + column)) & 1U;
        }
        coded = (coded << 1) | parity;
    }
    return coded << 1;
}

// T5577 write timing in field cycles (lib/lfrfid/tools/t5577.c).
constexpr int kT5577Wait = 400;
constexpr int kT5577StartGap = 30;
constexpr int kT5577WriteGap = 18;
constexpr int kT5577Zero = 24;
constexpr int kT5577One = 56;
constexpr int kT5577Program = 700;

int T5577BitCycles(bool one) {
    return (one ? kT5577One : kT5577Zero) + kT5577WriteGap;
}

int T5577ResetCycles() {
    return kT5577StartGap + T5577BitCycles(true) + T5577BitCycles(false);
}

int T5577BlockCycles(int block, std::uint32_t word) {
    int cycles = kT5577Wait + kT5577StartGap + T5577BitCycles(true) + T5577BitCycles(false) +
                 T5577BitCycles(false);  // opcode 10 for page 0, lock bit 0
    for (int i = 31; i >= 0; --i) {
        cycles += T5577BitCycles(((word >> i) & 1U) != 0);
    }
    for (int i = 2; i >= 0; --i) {
        cycles += T5577BitCycles(((block >> i) & 1) != 0);
    }
    return cycles + kT5577Program + kT5577Wait + T5577ResetCycles();
}

// EM4305 write timing (lib/lfrfid/tools/em4305.c): a 1 is 32 cycles of field, a 0 23 off and
// 18 on; each word waits 8 ms for the tag, stops the field, and ends with 1480 + 9340 us.
constexpr std::chrono::microseconds kEm4305PowerUp{8000};
constexpr std::chrono::microseconds kEm4305AfterWord{1480 + 9340};
constexpr int kEm4305FieldStop = 55 + 18;

int Em4305BitCycles(bool one) {
    return one ? 32 : 23 + 18;
}

std::chrono::microseconds Em4305WordTime(int address, std::uint32_t word) {
    int cycles = kEm4305FieldStop + Em4305BitCycles(false);  // field stop, start bit
    constexpr unsigned kWriteOpcode = 0b010;
    for (int i = 0; i < 3; ++i) {
        cycles += Em4305BitCycles(((kWriteOpcode >> i) & 1U) != 0);
    }
    cycles += Em4305BitCycles((std::popcount(kWriteOpcode) & 1U) != 0);
    for (int i = 0; i < 4; ++i) {
        cycles += Em4305BitCycles(((address >> i) & 1) != 0);
    }
    cycles +=
        2 * Em4305BitCycles(false) + Em4305BitCycles((std::popcount(unsigned(address)) & 1U) != 0);
    const auto coded = Em4305Coded(word);
    for (int i = 44; i >= 0; --i) {
        cycles += Em4305BitCycles(((coded >> i) & 1U) != 0);
    }
    return kEm4305PowerUp + cycles * kFieldCycle + kEm4305AfterWord;
}

}  // namespace

std::span<const ProtocolInfo> Protocols() {
    return kProtocols;
}

const ProtocolInfo* FindProtocol(std::string_view name) {
    for (const auto& info : kProtocols) {
        if (name == info.name) {
            return &info;
        }
    }
    return nullptr;
}

WriteRequest WriteRequestFor(const Record& record) {
    const auto& data = record.data;
    WriteRequest request;
    if (record.protocol == protocol::flipper::kH10301) {
        const std::uint64_t fcCn = BitsOf(data, 0, 24);
        const std::uint64_t even = std::popcount(fcCn >> 12) & 1U;
        const std::uint64_t odd = (1U + std::popcount(fcCn & 0xFFF)) & 1U;
        const std::uint64_t word = (kH10301Head << 26) | (even << 25) | (fcCn << 1) | odd;
        request.t5577 = {kT5577Fsk2a | kT5577Rf50 | (3U << kT5577MaxBlockShift)};
        const auto blocks = HidBlocks(word);
        request.t5577.insert(request.t5577.end(), blocks.begin(), blocks.end());
    } else if (record.protocol == protocol::flipper::kHidProx) {
        request.t5577 = {kT5577Fsk2a | kT5577Rf50 | (3U << kT5577MaxBlockShift)};
        const auto blocks = HidBlocks(BitsOf(data, 0, transponder::kHidWordBits));
        request.t5577.insert(request.t5577.end(), blocks.begin(), blocks.end());
    } else if (record.protocol == protocol::flipper::kIndala26) {
        std::uint64_t frame = 0xA0000000'80000000ULL;
        const auto put = [&](int at, int count, int from) {
            for (int i = 0; i < count; ++i) {
                if (BitOf(data, static_cast<std::size_t>(from) + static_cast<std::size_t>(i))) {
                    frame |= 1ULL << (63 - (at + i));
                }
            }
        };
        put(33, 22, 0);
        put(55, 5, 22);
        put(62, 2, 27);
        request.t5577 = {kT5577Rf32 | kT5577Psk1 | (2U << kT5577MaxBlockShift),
                         static_cast<std::uint32_t>(frame >> 32),
                         static_cast<std::uint32_t>(frame)};
    } else {
        const int rate = EmRate(record.protocol);
        const transponder::CardCode code{data[0], data[1], data[2],
                                         static_cast<std::uint16_t>((data[3] << 8) | data[4])};
        const auto frame = transponder::EncodeEmMarine(code);
        request.t5577 = {kT5577Manchester | T5577Rate(rate) | (2U << kT5577MaxBlockShift),
                         static_cast<std::uint32_t>(frame >> 32),
                         static_cast<std::uint32_t>(frame)};
        const auto reversed = Reversed(frame);
        request.em4305 = {{4, kEm4305Manchester | static_cast<std::uint32_t>((rate - 2) / 2) |
                                  (6U << kEm4305MaxBlockShift)},
                          {5, static_cast<std::uint32_t>(reversed)},
                          {6, static_cast<std::uint32_t>(reversed >> 32)}};
    }
    return request;
}

std::optional<Decoded> Decode(const CardAnswer& answer, Window window) {
    const auto& bits = answer.bits;
    if (bits.empty()) {
        return std::nullopt;
    }
    if (window == Window::Ask && answer.modulation == Modulation::Manchester &&
        (answer.dataRate == 64 || answer.dataRate == 32 || answer.dataRate == 16)) {
        const auto code = transponder::FindEmMarine(bits);
        if (!code) {
            return std::nullopt;
        }
        const char* name = answer.dataRate == 64   ? protocol::flipper::kEm4100
                           : answer.dataRate == 32 ? protocol::flipper::kEm4100Rf32
                                                   : protocol::flipper::kEm4100Rf16;
        // The first read needs a frame and the next one's header; every later one a frame; the
        // frame may start anywhere.
        const int frames = FindProtocol(name)->validateCount + 3;
        return Decoded{Record{name,
                              {code->facility1, code->facility2, code->facility3,
                               static_cast<std::uint8_t>(code->number >> 8),
                               static_cast<std::uint8_t>(code->number)}},
                       kSettle + BitsTime(frames * 64, answer.dataRate)};
    }
    if (window == Window::Ask && answer.modulation == Modulation::Fsk2a && answer.dataRate == 50) {
        for (std::size_t start = 0; start < bits.size(); ++start) {
            const auto word = HidWordAt(bits, start);
            if (!word) {
                continue;
            }
            // H10301 comes first in the firmware's table and needs fewer reads: a 26-bit card is
            // always named by it.
            if (auto h10301 = AsH10301(*word)) {
                const int reads = FindProtocol(protocol::flipper::kH10301)->validateCount + 1;
                return Decoded{std::move(*h10301),
                               kSettle + BitsTime((reads + 1) * kHidFrameBits, 50)};
            }
            const int reads = FindProtocol(protocol::flipper::kHidProx)->validateCount + 1;
            return Decoded{Record{protocol::flipper::kHidProx, BytesOf(*word << 4, 6)},
                           kSettle + BitsTime(reads * kHidProxBufferBits + kHidFrameBits, 50)};
        }
        return std::nullopt;
    }
    if (window == Window::Psk && answer.modulation == Modulation::Psk1 && answer.dataRate == 32) {
        for (std::size_t start = 0; start < bits.size(); ++start) {
            const auto frame = transponder::CyclicBits(bits, start, 64);
            if ((frame >> 31) != kIndalaPreamble33 ||
                (transponder::CyclicBits(bits, start + 64, 33)) != kIndalaPreamble33 ||
                (frame & 0b1100) != 0) {  // bits 60 and 61
                continue;
            }
            std::uint32_t data = 0;
            const auto take = [&](int at, int count, int to) {
                for (int i = 0; i < count; ++i) {
                    if (((frame >> (63 - (at + i))) & 1U) != 0) {
                        data |= 1U << (31 - (to + i));
                    }
                }
            };
            take(33, 22, 0);
            take(55, 5, 22);
            take(62, 2, 27);
            // The longest the firmware takes: the first read once a frame has started (up to 63
            // bits in) and the buffer is full behind it; each later one after the decoders'
            // restart, when the buffer is full again from the next frame but one (128 bits on).
            const int further = FindProtocol(protocol::flipper::kIndala26)->validateCount;
            return Decoded{Record{protocol::flipper::kIndala26, BytesOf(data, 4)},
                           kSettle + BitsTime(63 + kIndalaBufferBits + further * 128, 32)};
        }
    }
    return std::nullopt;
}

std::string InfoLines(const Record& record) {
    const auto& data = record.data;
    char text[160];
    if (const auto* info = FindProtocol(record.protocol);
        info != nullptr && info->window == Window::Ask && info->dataSize == 5) {
        std::snprintf(text, sizeof text, "FC: %03u\nCard: %05u (RF/%d)", data[2],
                      (data[3] << 8) | data[4], EmRate(record.protocol));
        return text;
    }
    if (record.protocol == protocol::flipper::kH10301) {
        std::snprintf(text, sizeof text, "FC: %u\r\nCard: %u", data[0], (data[1] << 8) | data[2]);
        return text;
    }
    if (record.protocol == protocol::flipper::kHidProx) {
        // The layout's length from the word's head, as the decoder works it out.
        int size = 37;
        if (BitOf(data, 6)) {
            size = 36;
            for (std::size_t at = 7; !BitOf(data, at) && size >= 26; ++at) {
                --size;
            }
            size = size < 26 ? 0 : size;
        }
        if (size == 0) {
            std::snprintf(text, sizeof text,
                          "Generic HID Proximity\r\nData: %02X%02X%02X%02X%02X%X", data[0], data[1],
                          data[2], data[3], data[4], data[5] >> 4);
            return text;
        }
        std::string line = std::to_string(size) + "-bit HID Proximity\r\nData: ";
        const auto first = static_cast<std::size_t>(transponder::kHidWordBits - size);
        for (int i = 0; i < (size + 3) / 4; ++i) {
            const auto nibble = i == 0 ? BitsOf(data, first, size % 4 + 1)
                                       : BitsOf(data, first + static_cast<std::size_t>(i) * 4, 4);
            std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(nibble & 0xF));
            line += text;
        }
        return line;
    }
    if (record.protocol == protocol::flipper::kIndala26) {
        const auto bit = [&](std::size_t at) { return BitOf(data, at) ? 1U : 0U; };
        unsigned fc = 0;
        for (const std::size_t at : {24, 16, 11, 14, 15, 20, 6, 25}) {
            fc = (fc << 1) | bit(at);
        }
        unsigned card = 0;
        for (const std::size_t at : {9, 12, 10, 7, 19, 3, 2, 18, 13, 0, 4, 21, 23, 26, 17, 8}) {
            card = (card << 1) | bit(at);
        }
        const unsigned both = (fc << 16) | card;
        const unsigned checksum = (bit(27) << 1) | bit(28);
        unsigned sum = 0;
        for (const int at : {14, 12, 9, 8, 6, 5, 2, 0}) {
            sum += (both >> at) & 1U;
        }
        const bool checksumGood =
            ((sum & 1U) == 1 && checksum == 0b01) || ((sum & 1U) == 0 && checksum == 0b10);
        const bool parityGood =
            (std::popcount((both >> 12) & 0xFFF) % 2 == static_cast<int>(bit(1))) &&
            ((1 + std::popcount(both & 0xFFF)) % 2 == static_cast<int>(bit(5)));
        std::snprintf(text, sizeof text, "FC: %u\nCard: %u\nParity: %c\nChecksum: %c", fc, card,
                      parityGood ? '+' : '-', checksumGood ? '+' : '-');
        return text;
    }
    return {};
}

std::chrono::microseconds WriteTime(const WriteRequest& request) {
    int cycles = 0;
    for (std::size_t block = 0; block < request.t5577.size(); ++block) {
        cycles += T5577BlockCycles(static_cast<int>(block), request.t5577[block]);
    }
    cycles += T5577ResetCycles();
    auto time = cycles * kFieldCycle;
    for (const auto& [address, word] : request.em4305) {
        time += Em4305WordTime(address, word);
    }
    return time;
}

}  // namespace velmora::sim::flipper
