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
#include "PortResolver.h"
#include "ReaderSettings.h"
#include "SerialLink.h"
#include "lurenta232.h"

namespace velmora::device {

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

    // `portsFolder` is where COMn links are looked for first.
    explicit Device(std::filesystem::path portsFolder, PortLister listSystemPorts = {},
                    TimeoutLimits limits = {}, ReaderSettingsSource readerSettings = {});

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
    std::uint8_t OpenLine();
    // Picks the device protocol for the line just opened, and says in the log which and why
    // when that changed.
    void ChooseDevice();

    std::filesystem::path portsFolder_;
    PortLister listSystemPorts_;
    TimeoutLimits limits_;
    ReaderSettingsSource readerSettings_;
    TProtocolParams protocol_{1, {}, 1};
    TPortParams port_{sizeof(TPortParams), 0, {}, 9600, 500, 500, 500};
    ExchangeTiming timing_;
    // What the port record's clamping changed, until it is in the log: once per record, not once
    // per exchange.
    std::optional<std::string> clampNote_;
    ExchangeLog log_;
    std::unique_ptr<SerialLink> link_;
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
    std::atomic<bool> stopReading_{false};
};

}  // namespace velmora::device
