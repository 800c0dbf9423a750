#include "ReaderSetup.h"

#include <array>
#include <cstring>

#include "CodePayload.h"
#include "ResultText.h"

namespace velmora {

std::string ProgrammedChip(const ReaderSettings& reader, std::uint8_t cardFlag) {
    if (reader.device == ReaderKind::Idrw || reader.device == ReaderKind::IdrwSerial ||
        reader.blank == BlankChip::Em4305) {
        return BlankChipName(reader.blank);
    }
    const auto chip = protocol::FlagChip(cardFlag);
    return chip ? std::string(transponder::ChipName(*chip)) : std::string();
}

namespace {

using protocol::kCapabilityOffset;
constexpr std::int32_t kQueryCapacity = protocol::kQueryAnswerLength;

template <std::size_t N>
void CopyText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    if (text.size() < N) {
        std::memcpy(field, text.data(), text.size());
    }
}

// Bytes 32 to 34 of the capability answer: major, minor and patch; all zero when the device
// names no release.
std::string FirmwareVersion(const std::uint8_t* version) {
    if (version[0] == 0 && version[1] == 0 && version[2] == 0) {
        return {};
    }
    std::string text = std::to_string(version[0]) + "." + std::to_string(version[1]);
    if (version[2] != 0) {
        text += "." + std::to_string(version[2]);
    }
    return text;
}

}  // namespace

TProtocolParams MakeProtocolParams() {
    TProtocolParams params{};
    params.Protocol = 1;
    params.Mode = 1;
    return params;
}

TPortParams MakePortParams(std::int32_t port, std::int32_t totalTimeout,
                           std::int32_t nextCharTimeout) {
    TPortParams params{};
    params.Size = sizeof(TPortParams);
    params.Port = static_cast<std::uint8_t>(port & 0xFF);
    params.Baud = 9600;
    params.WriteTimeout = 500;
    params.TotalTimeout = totalTimeout;
    params.NextCharTimeout = nextCharTimeout;
    return params;
}

TLogParams MakeLogParams(const std::filesystem::path& logFile) {
    TLogParams params{};
    params.Size = sizeof(TLogParams);
    // UTF-8 on every system: a Windows path passed through the narrow code page would lose every
    // character the code page lacks.
    const auto utf8 = logFile.u8string();
    CopyText(params.LogFile, std::string(utf8.begin(), utf8.end()));
    CopyText(params.TimeFormat, "dd.mm.yyyy hh:nn:ss ");
    CopyText(params.SendPrefix, "> ");
    CopyText(params.ReceivePrefix, "< ");
    params.Reserved2 = 155;
    params.Reserved3 = 75;
    return params;
}

CapabilityQuery SetUpReader(ReaderDevice& device, const TData& settings,
                            const std::filesystem::path& logFile) {
    device.SetProtocolParams(MakeProtocolParams());
    device.SetPortParams(
        MakePortParams(settings.Port(), settings.TotalTimeout(), settings.NextCharTimeout()));
    device.SetLogParams(MakeLogParams(logFile));

    // Zeroed, so that a short answer can never hand over stale bytes as capabilities.
    std::array<std::uint8_t, kQueryCapacity> response{};
    std::int32_t length = kQueryCapacity;
    auto result = device.IO(protocol::kQueryCommand, 0, nullptr, &length, response.data());
    if (result == protocol::kStatusOk && length <= static_cast<std::int32_t>(kCapabilityOffset)) {
        result = protocol::kResultUnparsable;
    }
    if (result != protocol::kStatusOk) {
        return {result, kAllCapabilities, {}, {}};
    }
    std::string model;
    for (std::size_t i = 0; i < protocol::kModelNameLength && response[i] != 0; ++i) {
        // Only what the window can show as it is: a name, never control bytes.
        if (response[i] >= 0x20 && response[i] < 0x7F) {
            model += static_cast<char>(response[i]);
        }
    }
    return {protocol::kStatusOk,
            static_cast<std::uint8_t>(response[kCapabilityOffset] & kAllCapabilities), model,
            FirmwareVersion(response.data() + protocol::kFirmwareOffset)};
}

std::string QueryFailureText(std::uint8_t result) {
    return "Ошибка обращения к считывателю:\r\n" + ResultText(result);
}

}  // namespace velmora
