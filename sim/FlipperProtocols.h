#pragma once

// The Flipper Zero firmware's LF protocols as the emulation runs them on the card model: what its
// rfid command writes for a protocol record, what its decoders make of a card's answer, and how
// long each takes (lurenta232/devices/FLIPPER-ZERO.md, "Protocols" and "Timing"). Only the
// protocols of the cards this program issues are carried.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BitStream.h"
#include "ChipConfig.h"
#include "FlipperRecord.h"

namespace velmora::sim::flipper {

using protocol::flipper::Record;

// The reader's two set-ups: ASK (EM and FSK cards, sampled at 125 kHz) and PSK (62.5 kHz).
enum class Window { Ask, Psk };

struct ProtocolInfo {
    const char* name;
    std::size_t dataSize;
    Window window;
    // Reads of the same data in a row before the reader believes it.
    int validateCount;
};
// In the firmware's table order.
std::span<const ProtocolInfo> Protocols();
const ProtocolInfo* FindProtocol(std::string_view name);

// What the write worker sends for a record: T5577 blocks from block 0 on, no password, no lock;
// and for EM4100 the EM4305 words (address, value) as well.
struct WriteRequest {
    std::vector<std::uint32_t> t5577;
    std::vector<std::pair<int, std::uint32_t>> em4305;
};
// `record` must be one of Protocols() with its data size.
WriteRequest WriteRequestFor(const Record& record);

// A card's answer as the reader's antenna gets it.
struct CardAnswer {
    transponder::Modulation modulation = transponder::Modulation::Manchester;
    int dataRate = 0;
    transponder::BitStream bits;  // one period of the cyclic answer
};

// What the decoders of a window make of an answer, and how long after the window opened (its
// settling time included) the reader has read it often enough to believe it.
struct Decoded {
    Record record;
    std::chrono::microseconds time{0};
};
std::optional<Decoded> Decode(const CardAnswer& answer, Window window);

// The lines the command prints under a record it read (the protocol's render_data); empty for
// none.
std::string InfoLines(const Record& record);

// How long the write worker spends on the card for one request: every T5577 block and the
// closing reset, then every EM4305 word.
std::chrono::microseconds WriteTime(const WriteRequest& request);

// The worker's fixed times.
inline constexpr std::chrono::milliseconds kSettle{450};       // field on until decoding starts
inline constexpr std::chrono::milliseconds kReadSwitch{2000};  // one window of an alternating read
inline constexpr std::chrono::milliseconds kVerifyWindow{2000};
inline constexpr std::chrono::milliseconds kDrop{50};  // field off between tries
// How often a running command looks for Ctrl+C.
inline constexpr std::chrono::milliseconds kInterruptPoll{100};

}  // namespace velmora::sim::flipper
