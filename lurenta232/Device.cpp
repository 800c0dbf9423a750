#include "Device.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>

#include "CodePayload.h"
#include "Codes.h"
#include "DeviceChoice.h"
#include "Frame.h"
#include "IdrwHidBackend.h"
#include "IdrwHidPacket.h"
#include "ScopeExit.h"
#include "TrainingReader.h"

namespace velmora::device {
namespace {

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

Device::Device(std::filesystem::path portsFolder, PortLister listSystemPorts, TimeoutLimits limits,
               ReaderSettingsSource readerSettings, FeatureReportOpener openHid)
    : portsFolder_(std::move(portsFolder)),
      listSystemPorts_(std::move(listSystemPorts)),
      limits_(limits),
      readerSettings_(std::move(readerSettings)),
      openHid_(std::move(openHid)) {
    if (!openHid_) {
        openHid_ = OpenFeatureReportDevice;
    }
    if (!listSystemPorts_) {
        listSystemPorts_ = ListSystemPorts;
    }
    if (!readerSettings_) {
        readerSettings_ = [] { return ReaderSettings{}; };
    }
    std::string note;
    timing_ = ExchangeTiming::For(port_, limits_, note);
}

Device::~Device() = default;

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
    if (hid_) {
        hidBackend_->Attach(nullptr);
        hid_.reset();
    }
    port_ = params;
    std::string note;
    timing_ = ExchangeTiming::For(port_, limits_, note);
    clampNote_ = note.empty() ? std::nullopt : std::optional<std::string>(note);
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
    // The path is UTF-8 on every system, so a Windows path keeps every character.
    log_.Configure({std::filesystem::path(std::u8string(file->begin(), file->end())), *pattern,
                    *send, *receive});
    return protocol::kRecordAccepted;
}

std::uint8_t Device::Fail(std::uint8_t code, const std::string& description) {
    log_.Failure(code, description);
    return code;
}

std::uint8_t Device::Exchange(std::uint8_t command, std::int32_t dataLength,
                              const std::uint8_t* data, std::int32_t* responseLength,
                              std::uint8_t* response) {
    lastReachedBackend_ = false;
    // The exchange's lines go to the log together, however it ends.
    const ScopeExit flushLog([this] { log_.Flush(); });
    // A log set up after the port record still learns what was clamped.
    if (clampNote_ && log_.enabled()) {
        log_.Note(*clampNote_);
        clampNote_.reset();
    }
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

    const std::span<const std::uint8_t> request(data, static_cast<std::size_t>(dataLength));
    if (!link_ && !hid_) {
        viaHid_ = readerSettings_().device == ReaderKind::Idrw;
    }
    if (viaHid_) {
        return ExchangeHid(command, request, capacity, responseLength, response);
    }
    if (link_ && !trainingLine_ && !StillNamed(port_.Port, portsFolder_, linkTarget_)) {
        link_.reset();
    }
    if (!link_) {
        const auto settings = readerSettings_();
        if (settings.device == ReaderKind::Virtual) {
            OpenTrainingLine(settings);
        } else if (port_.Port == 0) {
            return Fail(protocol::kResultPortNotSet, "port number not set");
        } else if (const auto failed = OpenLine(settings)) {
            return failed;
        }
    }

    lastReachedBackend_ = true;
    backend_->ForgetRefusal();
    try {
        const BackendContext context{*link_, timing_, log_, &stopReading_};
        if (const auto refused = backend_->RefuseBlank(context, command, request)) {
            return refused;
        }
        if (command == protocol::kReadAnyCommand) {
            return backend_->ReadAny(context, request, capacity, responseLength, response);
        }
        return backend_->Exchange(context, command, request, capacity, responseLength, response);
    } catch (const LinkError& error) {
        link_.reset();
        return Fail(error.code(), error.what());
    }
}

std::uint8_t Device::Check(std::uint8_t command, std::int32_t dataLength,
                           const std::uint8_t* data) {
    lastReachedBackend_ = false;
    if (dataLength < 0 || static_cast<std::size_t>(dataLength) > protocol::kMaxData ||
        (dataLength > 0 && data == nullptr)) {
        return protocol::kResultInvalidArguments;
    }
    // The device is known only once a line to it has been opened; a line since dropped still
    // names the device it was, which is the best knowledge there is until the next one opens.
    if (!backend_) {
        return 0;
    }
    if (trainingLine_ && training_ && dataLength == 1) {
        // Asked about a write's first step: the trainee's hand lays the blank it is for, before
        // the write reads what lies on the reader.
        if (const auto step = protocol::DecodeCommand(command); step && step->step == 1) {
            training_->WriteComing(data[0]);
        }
    }
    lastReachedBackend_ = true;
    const auto result = backend_->CheckRequest(
        command, std::span<const std::uint8_t>(data, static_cast<std::size_t>(dataLength)));
    // What is refused without an exchange is in the log as well as what an exchange refuses.
    if (result != 0) {
        log_.Failure(result, "refused before sending command " + std::to_string(command) + ": " +
                                 backend_->LastRefusalText());
        log_.Flush();
    }
    return result;
}

std::uint8_t Device::LastRefusal() const {
    return lastReachedBackend_ && backend_ ? backend_->LastRefusal() : LURENTA232_REFUSAL_NONE;
}

void Device::OpenTrainingLine(const ReaderSettings& settings) {
    if (!training_) {
        training_ = std::make_unique<TrainingReader>();
    }
    link_ = training_->OpenLine(settings.password);
    trainingLine_ = true;
    linkTarget_ = {};
    openFailure_.clear();
    ChooseDevice(settings);
}

namespace {

// The HID writer has no serial line; its backend speaks through its feature reports only.
class NoSerialLine final : public SerialLink {
  public:
    void Write(const std::uint8_t*, std::size_t, int) override { Refuse(); }
    std::size_t Read(std::uint8_t*, std::size_t, int) override { Refuse(); }
    std::size_t InputWaiting() override { return 0; }

  private:
    [[noreturn]] static void Refuse() {
        throw LinkError(protocol::kResultPortNotSet, "the HID writer has no serial line");
    }
};

}  // namespace

std::uint8_t Device::OpenHid() {
    const auto settings = readerSettings_();
    try {
        hid_ =
            openHid_(protocol::idrwhid::kHidVendor, protocol::idrwhid::kHidProduct, settings.path);
    } catch (const LinkError& error) {
        if (error.what() != openFailure_) {
            openFailure_ = error.what();
            log_.Failure(error.code(), error.what());
        }
        return error.code();
    }
    openFailure_.clear();
    auto backend = std::make_unique<IdrwHidBackend>(settings.blank);
    backend->Attach(hid_.get());
    backend->SetBlank(settings.blank);
    hidBackend_ = backend.get();
    backend_ = std::move(backend);
    const std::string said = "device: idrw ([Reader] Device=idrw, " + hid_->Where() + ")";
    if (said != choiceLogged_) {
        choiceLogged_ = said;
        log_.Note(said);
    }
    return 0;
}

std::uint8_t Device::ExchangeHid(std::uint8_t command, std::span<const std::uint8_t> request,
                                 std::int32_t capacity, std::int32_t* responseLength,
                                 std::uint8_t* response) {
    if (!hid_) {
        if (const auto failed = OpenHid()) {
            return failed;
        }
    }
    lastReachedBackend_ = true;
    backend_->ForgetRefusal();
    NoSerialLine noLine;
    try {
        const BackendContext context{noLine, timing_, log_, &stopReading_};
        if (command == protocol::kReadAnyCommand) {
            return backend_->ReadAny(context, request, capacity, responseLength, response);
        }
        return backend_->Exchange(context, command, request, capacity, responseLength, response);
    } catch (const LinkError& error) {
        // What the backend knows of the device still answers checks until it is opened again.
        hidBackend_->Attach(nullptr);
        hid_.reset();
        return Fail(error.code(), error.what());
    }
}

// 0 once the line is open, or the failure's result code.
std::uint8_t Device::OpenLine(const ReaderSettings& settings) {
    trainingLine_ = false;
    const auto failed = [this](const std::string& reason,
                               std::uint8_t code = protocol::kResultOpenFailed) {
        if (reason != openFailure_) {
            openFailure_ = reason;
            log_.Failure(code, reason);
        }
        return code;
    };
    const auto target =
        ResolvePort(port_.Port, portsFolder_, listSystemPorts_, entriesSeen_.contains(port_.Port));
    if (target.throughEntry) {
        entriesSeen_.insert(port_.Port);
    }
    if (target.device.empty()) {
        return failed(target.problem);
    }
    ConfirmTerminal confirm;
    if (!target.servedLink.empty()) {
        confirm = [&target] {
            if (const auto reason = TerminalNotServed(target.servedLink, target.device)) {
                throw LinkError(protocol::kResultOpenFailed, *reason);
            }
        };
    }
    try {
        // Once before the terminal is opened at all, and once more (inside) before its line
        // settings are touched, in case its server ended in between.
        if (confirm) {
            confirm();
        }
        link_ = OpenSerialLink(target.device, LineSpeed(readerSettings_(), port_.Baud), confirm);
    } catch (const LinkError& error) {
        return failed(error.what(), error.code());
    }
    linkTarget_ = target;
    openFailure_.clear();
    ChooseDevice(settings);
    return 0;
}

void Device::ChooseDevice(const ReaderSettings& settings) {
    const auto usb = trainingLine_ ? std::nullopt : UsbIdsOf(linkTarget_.device);
    const auto choice = ChooseBackend(settings, usb);
    backend_ = MakeBackend(choice, settings);
    backend_->SetBlank(settings.blank);
    // The library's own protocol on a line without USB IDs, with nothing set, is what every log
    // before the choice existed shows; only a choice somebody or something made is worth a line.
    const bool plainDefault =
        settings.device == ReaderKind::Auto && !usb && settings.problems.empty();
    std::string said;
    if (!plainDefault) {
        for (const auto& problem : settings.problems) {
            said += problem + "\n";
        }
        said += "device: " + backend_->Name() + " (" + choice.reason + ")";
    }
    if (said != choiceLogged_) {
        choiceLogged_ = said;
        for (const auto& problem : settings.problems) {
            log_.Note(problem);
        }
        if (!said.empty()) {
            log_.Note("device: " + backend_->Name() + " (" + choice.reason + ")");
        }
    }
}

}  // namespace velmora::device
