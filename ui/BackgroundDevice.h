#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ReaderDevice.h"

class QAbstractEventDispatcher;

namespace velmora {

// The device as the window calls it. Each exchange is made on a thread of its own while the GUI
// thread waits for it with its events still running, so the window repaints and never shows a
// frozen frame. The exchanges stay one at a time and in their order: each call returns only once
// the device has answered, and no second call may start while one is awaited.
//
// While a poll's read is awaited, the operator's input is taken: a menu opens, a field takes its
// keys (the handlers they start wait their turn, see HandlerQueue). While any other exchange is
// awaited, the input stays in the window system's queue, as it would for a blocked thread: nothing
// the operator does can change a write under way, and what was typed arrives after it.
class BackgroundDevice final : public ReaderDevice {
  public:
    explicit BackgroundDevice(ReaderDevice& device);
    ~BackgroundDevice() override;
    BackgroundDevice(const BackgroundDevice&) = delete;
    BackgroundDevice& operator=(const BackgroundDevice&) = delete;

    std::uint8_t SetProtocolParams(const TProtocolParams& params) override;
    std::uint8_t SetPortParams(const TPortParams& params) override;
    std::uint8_t SetLogParams(const TLogParams& params) override;
    std::uint8_t IO(std::uint8_t command, std::int32_t dataLength, const std::uint8_t* data,
                    std::int32_t* responseLength, std::uint8_t* response) override;
    std::uint8_t CheckRequest(std::uint8_t command, std::int32_t dataLength,
                              const std::uint8_t* data) override;
    std::uint8_t LastRefusal() override;
    void StopReading(bool stop) override;

    // Whether an exchange is awaited now: no handler may start a second one.
    bool Waiting() const { return waiting_; }

    // The exchanges made while it lives are a poll's: the operator's input is taken meanwhile,
    // and StopPoll may end its read early.
    class PollScope {
      public:
        explicit PollScope(BackgroundDevice& device) : device_(device) { device_.poll_ = true; }
        ~PollScope() { device_.poll_ = false; }
        PollScope(const PollScope&) = delete;
        PollScope& operator=(const PollScope&) = delete;

      private:
        BackgroundDevice& device_;
    };

    // The operator wants the line: a poll's read awaited now ends as soon as the device allows,
    // as though no card lay there. Any other exchange goes on.
    void StopPoll();

    // Called on the GUI thread after each awaited exchange.
    void SetWaitEnded(std::function<void()> waitEnded) { waitEnded_ = std::move(waitEnded); }

  private:
    void Await(const std::function<std::uint8_t()>& call, std::uint8_t& result);
    void Work();

    ReaderDevice& device_;
    std::function<void()> waitEnded_;
    bool waiting_ = false;
    bool poll_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<std::uint8_t()>* job_ = nullptr;  // guarded by mutex_
    std::uint8_t* result_ = nullptr;
    bool done_ = false;
    bool pollCall_ = false;
    bool stopAsked_ = false;
    bool quit_ = false;
    QAbstractEventDispatcher* dispatcher_ = nullptr;
    std::thread worker_;
};

}  // namespace velmora
