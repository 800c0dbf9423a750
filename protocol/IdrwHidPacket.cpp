#include "IdrwHidPacket.h"

#include <algorithm>
#include <cstdio>

namespace velmora::protocol::idrwhid {
namespace {

struct MarkerPair {
    std::uint8_t start;
    std::uint8_t end;
};

MarkerPair PairOf(Markers markers) {
    return markers == Markers::Vendor ? MarkerPair{0x02, 0x03} : MarkerPair{0xAA, 0xBB};
}

// The packet after its start marker: station, length, code, data, check byte, end marker.
std::vector<std::uint8_t> Body(Markers markers, std::uint8_t code,
                               std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> body{PairOf(markers).start, 0x00,
                                   static_cast<std::uint8_t>(data.size() + 1), code};
    for (const auto byte : data) {
        body.push_back(byte);
    }
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < body.size(); ++i) {
        check ^= body[i];
    }
    body.push_back(check);
    body.push_back(PairOf(markers).end);
    return body;
}

}  // namespace

const char* MarkersName(Markers markers) {
    return markers == Markers::Vendor ? "0x02 ... 0x03" : "0xAA ... 0xBB";
}

std::string ErrorName(std::uint8_t code) {
    switch (code) {
        case kErrorSetFailed:
            return "set failed";
        case kErrorTimeout:
            return "communication timeout";
        case kErrorNoCard:
            return "card not found";
        case kErrorCardData:
            return "card data error";
        case kErrorFormat:
            return "command format error";
        case kErrorUnknown:
            return "unknown error";
        case kErrorNoCommand:
            return "command not found";
        default: {
            char text[24];
            std::snprintf(text, sizeof text, "error 0x%02X", code);
            return text;
        }
    }
}

std::array<std::uint8_t, kReportSize> EncodeRequest(Markers markers, std::uint8_t command,
                                                    std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kReportSize> report{};
    report[0] = kRequestReport;
    report[kHeaderKindOffset] = command == kCmdWrite ? kHeaderKindWrite : kHeaderKind;
    const auto body =
        Body(markers, command,
             data.first(std::min<std::size_t>(data.size(), kReportSize - kHeaderSize - 6)));
    std::copy(body.begin(), body.end(), report.begin() + kHeaderSize);
    return report;
}

std::vector<std::uint8_t> EncodeAnswer(std::uint8_t status, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> report(kHeaderSize, 0);
    report[0] = kAnswerKind;
    const auto body = Body(Markers::Vendor, status, data);
    report.insert(report.end(), body.begin(), body.end());
    return report;
}

Decoded DecodePacket(std::span<const std::uint8_t> report) {
    if (std::all_of(report.begin(), report.end(), [](std::uint8_t byte) { return byte == 0; })) {
        return {std::nullopt, "an empty report"};
    }
    if (report.size() < kHeaderSize + 6) {
        return {std::nullopt, "a report too short for a packet"};
    }
    const auto packet = report.subspan(kHeaderSize);
    Markers markers = Markers::Vendor;
    if (packet[0] == PairOf(Markers::Pyrfidhid).start) {
        markers = Markers::Pyrfidhid;
    } else if (packet[0] != PairOf(Markers::Vendor).start) {
        return {std::nullopt, "no start marker after the header"};
    }
    const std::size_t length = packet[2];
    if (length == 0 || 3 + length + 1 >= packet.size()) {
        return {std::nullopt, "impossible length"};
    }
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < 3 + length; ++i) {
        check ^= packet[i];
    }
    if (check != packet[3 + length - 1 + 1]) {
        return {std::nullopt, "bad check byte"};
    }
    if (packet[3 + length + 1] != PairOf(markers).end) {
        return {std::nullopt, "no end marker"};
    }
    Packet decoded{markers, packet[1], packet[3], {}};
    decoded.data.assign(packet.begin() + 4, packet.begin() + 3 + static_cast<long>(length));
    return {decoded, {}};
}

}  // namespace velmora::protocol::idrwhid
