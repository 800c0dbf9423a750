#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Backend.h"
#include "ExchangeLog.h"
#include "ExchangeTiming.h"
#include "FeatureReportLink.h"
#include "PortResolver.h"
#include "ReaderSettings.h"
#include "SerialLink.h"
#include "lurenta232.h"

namespace velmora::device {

class TrainingReader;

// The state behind the library's four functions: the copied parameter records, the open line
// and the log. The line is opened when an exchange first needs it, and dropped after any failure
// of the line itself, so that the next exchange opens it again (a USB adapter plugged back in, a
// virtual reader-writer started again). Before every exchange the port's name is looked at again,
// and a line that is no longer what COMn names is dropped too.
class Device {
  public:
    using PortLister = std::function<std::vector<std::string>()>;
    // The [Reader] section as it stands now; read again each time a line is opened, so that a
    // changed INI file takes effect with the next line.
    using ReaderSettingsSource = std::function<ReaderSettings()>;

    // `portsFolder` is where COMn links are looked for first. `openHid` opens a device that is
    // spoken to through feature reports rather than a serial line (the system's, unless a test
    // puts an emulation there).
    explicit Device(std::filesystem::path portsFolder, PortLister listSystemPorts = {},
                    TimeoutLimits limits = {}, ReaderSettingsSource readerSettings = {},
                    FeatureReportOpener openHid = {});
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    // What the current port record makes of an exchange's time.
    const ExchangeTiming& timing() const { return timing_; }

    std::uint8_t SetProtocolParams(const TProtocolParams& params);
    std::uint8_t SetPortParams(const TPortParams& params);
    std::uint8_t SetLogParams(const TLogParams& params);

    std::uint8_t Exchange(std::uint8_t command, std::int32_t dataLength, const std::uint8_t* data,
                          std::int32_t* responseLength, std::uint8_t* response);
    // What the device of the open line would refuse of a request, without an exchange.
    std::uint8_t Check(std::uint8_t command, std::int32_t dataLength, const std::uint8_t* data);
    // The reason of the last refusal (LURENTA232_REFUSAL_*).
    std::uint8_t LastRefusal() const;
    // Asks a read of cards, running now on another thread or the next to start, to end early as
    // though no card lay there; false withdraws the request.
    void StopReading(bool stop) { stopReading_.store(stop, std::memory_order_relaxed); }

  private:
    std::uint8_t Fail(std::uint8_t code, const std::string& description);
    std::uint8_t OpenLine(const ReaderSettings& settings);
    // The line to the training reader, which needs no port.
    void OpenTrainingLine(const ReaderSettings& settings);
    // The HID writer: opened (with its backend) when an exchange first needs it, and dropped
    // after a failure of the device itself, as a line is.
    std::uint8_t OpenHid();
    std::uint8_t ExchangeHid(std::uint8_t command, std::span<const std::uint8_t> request,
                             std::int32_t capacity, std::int32_t* responseLength,
                             std::uint8_t* response);
    // Picks the device protocol for the line just opened, and says in the log which and why
    // when that changed.
    void ChooseDevice(const ReaderSettings& settings);

    std::filesystem::path portsFolder_;
    PortLister listSystemPorts_;
    TimeoutLimits limits_;
    ReaderSettingsSource readerSettings_;
    FeatureReportOpener openHid_;
    TProtocolParams protocol_{1, {}, 1};
    TPortParams port_{sizeof(TPortParams), 0, {}, 9600, 500, 500, 500};
    ExchangeTiming timing_;
    // What the port record's clamping changed, until it is in the log: once per record, not once
    // per exchange.
    std::optional<std::string> clampNote_;
    ExchangeLog log_;
    std::unique_ptr<SerialLink> link_;
    // Declared before the backend that speaks through it, so that it outlives it.
    std::unique_ptr<FeatureReportLink> hid_;
    // Whether the device is the HID writer, as [Reader] said when nothing was open.
    bool viaHid_ = false;
    // backend_ while it is the HID writer's.
    class IdrwHidBackend* hidBackend_ = nullptr;
    PortTarget linkTarget_;  // what link_ was opened as
    // COM numbers whose ports/ entry has been seen since the library was loaded: no system port
    // ever stands in for them.
    std::set<int> entriesSeen_;
    // Why the line last could not be opened: the same reason again is not logged again, so a
    // reader that stays away for an hour of polls costs one line.
    std::string openFailure_;
    // The device protocol of the open line; made anew with each line, so nothing of a broken
    // exchange outlives its line.
    std::unique_ptr<Backend> backend_;
    // What the log last said about the device choice and the [Reader] section.
    std::string choiceLogged_;
    // Whether the last exchange or check reached the backend, whose refusal it then is.
    bool lastReachedBackend_ = false;
    // Made when training first needs it and kept, so that its card outlasts the line.
    std::unique_ptr<TrainingReader> training_;
    bool trainingLine_ = false;  // link_ leads to training_
    std::atomic<bool> stopReading_{false};
};

}  // namespace velmora::device
