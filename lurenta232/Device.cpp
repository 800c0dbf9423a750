#include "Device.h"

#include <array>
#include <cstring>
#include <optional>

#include "Codes.h"
#include "Frame.h"
#include "PortResolver.h"

namespace velmora::device {
namespace {

using protocol::FrameParser;

// A text field of a record, or nothing when its terminator is missing: a path or pattern that
// does not fit is refused, never cut.
std::optional<std::string> TerminatedText(const char* field, std::size_t capacity) {
    const auto length = ::strnlen(field, capacity);
    if (length == capacity) {
        return std::nullopt;
    }
    return std::string(field, length);
}

}  // namespace

Device::Device(std::filesystem::path portsFolder, PortLister listSystemPorts)
    : portsFolder_(std::move(portsFolder)), listSystemPorts_(std::move(listSystemPorts)) {
    if (!listSystemPorts_) {
        listSystemPorts_ = ListSystemPorts;
    }
}

std::uint8_t Device::SetProtocolParams(const TProtocolParams& params) {
    if (params.Protocol != 1) {
        return protocol::kRecordRefused;
    }
    protocol_ = params;
    return protocol::kRecordAccepted;
}

std::uint8_t Device::SetPortParams(const TPortParams& params) {
    if (params.Size != static_cast<std::int32_t>(sizeof(TPortParams))) {
        return protocol::kRecordRefused;
    }
    // New line settings take effect by opening the line again.
    link_.reset();
    port_ = params;
    return protocol::kRecordAccepted;
}

std::uint8_t Device::SetLogParams(const TLogParams& params) {
    if (params.Size != static_cast<std::int32_t>(sizeof(TLogParams))) {
        return protocol::kRecordRefused;
    }
    const auto file = TerminatedText(params.LogFile, sizeof params.LogFile);
    const auto pattern = TerminatedText(params.TimeFormat, sizeof params.TimeFormat);
    const auto send = TerminatedText(params.SendPrefix, sizeof params.SendPrefix);
    const auto receive = TerminatedText(params.ReceivePrefix, sizeof params.ReceivePrefix);
    if (!file || !pattern || !send || !receive) {
        log_.Configure({});
        return protocol::kRecordRefused;
    }
    log_.Configure({*file, *pattern, *send, *receive});
    return protocol::kRecordAccepted;
}

std::uint8_t Device::Fail(std::uint8_t code, const std::string& description) {
    log_.Failure(code, description);
    return code;
}

std::uint8_t Device::Exchange(std::uint8_t command, std::int32_t dataLength,
                              const std::uint8_t* data, std::int32_t* responseLength,
                              std::uint8_t* response) {
    if (responseLength == nullptr) {
        return Fail(protocol::kResultInvalidArguments, "no response length");
    }
    const auto capacity = *responseLength;
    *responseLength = 0;
    if (capacity < 0 || (capacity > 0 && response == nullptr) || dataLength < 0 ||
        static_cast<std::size_t>(dataLength) > protocol::kMaxData ||
        (dataLength > 0 && data == nullptr)) {
        return Fail(protocol::kResultInvalidArguments, "invalid arguments");
    }

    if (port_.Port == 0) {
        return Fail(protocol::kResultPortNotSet, "port number not set");
    }
    if (!link_) {
        const auto device = ResolvePort(port_.Port, portsFolder_, listSystemPorts_);
        if (device.empty()) {
            return Fail(protocol::kResultOpenFailed, "no port COM" + std::to_string(port_.Port));
        }
        try {
            link_ = OpenSerialLink(device, port_.Baud);
        } catch (const LinkError& error) {
            return Fail(error.code(), error.what());
        }
    }

    const auto request = protocol::EncodeFrame(
        protocol::kRequestMarker, command,
        std::span<const std::uint8_t>(data, static_cast<std::size_t>(dataLength)));
    try {
        // Bytes left over from an earlier answer that came too late must not be taken for this one.
        link_->DiscardInput();
        log_.Sent(request);
        link_->Write(request.data(), request.size(), port_.WriteTimeout);
        return ReceiveAnswer(capacity, responseLength, response);
    } catch (const LinkError& error) {
        link_.reset();
        return Fail(error.code(), error.what());
    }
}

std::uint8_t Device::ReceiveAnswer(std::int32_t capacity, std::int32_t* responseLength,
                                   std::uint8_t* response) {
    FrameParser parser(protocol::kAnswerMarker);
    std::vector<std::uint8_t> received;
    std::array<std::uint8_t, protocol::kMaxBody + protocol::kFrameOverhead> buffer{};
    bool stray = false;

    while (parser.state() == FrameParser::State::NeedMore) {
        const int timeout = received.empty() ? port_.TotalTimeout : port_.NextCharTimeout;
        const auto got = link_->Read(buffer.data(), parser.Missing(), timeout);
        if (got == 0) {
            if (received.empty()) {
                return Fail(protocol::kResultNoAnswer, "no answer");
            }
            log_.Received(received);
            return Fail(protocol::kResultUnparsable, "answer broke off");
        }
        for (std::size_t i = 0; i < got; ++i) {
            if (parser.state() != FrameParser::State::NeedMore) {
                stray = true;
            }
            parser.Feed(buffer[i]);
        }
        received.insert(received.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // Anything still on the line right behind a frame is not part of a sound answer.
    if (link_->InputWaiting() > 0) {
        stray = true;
        const auto got = link_->Read(buffer.data(), buffer.size(), 0);
        received.insert(received.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    log_.Received(received);

    switch (parser.state()) {
        case FrameParser::State::BadMarker:
            return Fail(protocol::kResultUnparsable, "wrong start marker");
        case FrameParser::State::BadLength:
            return Fail(protocol::kResultUnparsable, "impossible length");
        case FrameParser::State::BadChecksum:
            return Fail(protocol::kResultBadChecksum, "bad checksum");
        default:
            break;
    }
    if (stray) {
        return Fail(protocol::kResultUnparsable, "stray bytes after the answer");
    }
    const auto answer = parser.data();
    if (answer.size() > static_cast<std::size_t>(capacity)) {
        return Fail(protocol::kResultUnparsable, "answer longer than the caller's buffer");
    }
    std::copy(answer.begin(), answer.end(), response);
    *responseLength = static_cast<std::int32_t>(answer.size());
    return parser.code();
}

}  // namespace velmora::device
