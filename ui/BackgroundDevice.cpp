#include "BackgroundDevice.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include "Errors.h"

namespace velmora {

BackgroundDevice::BackgroundDevice(ReaderDevice& device)
    : device_(device), worker_([this] { Work(); }) {}

BackgroundDevice::~BackgroundDevice() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void BackgroundDevice::Work() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return quit_ || job_ != nullptr; });
        if (quit_) {
            return;
        }
        const auto* job = job_;
        lock.unlock();
        const auto result = (*job)();
        lock.lock();
        *result_ = result;
        // A stop asked for this read must not reach the next one, which may be a write's read.
        if (stopAsked_) {
            device_.StopReading(false);
            stopAsked_ = false;
        }
        job_ = nullptr;
        done_ = true;
        dispatcher_->wakeUp();
    }
}

void BackgroundDevice::Await(const std::function<std::uint8_t()>& call, std::uint8_t& result) {
    auto* app = QCoreApplication::instance();
    // Without an event loop to keep running there is nothing to wait for.
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        result = call();
        return;
    }
    if (waiting_) {
        throw Error("A reader exchange was started while another was under way.");
    }
    waiting_ = true;
    {
        const std::lock_guard lock(mutex_);
        dispatcher_ = QAbstractEventDispatcher::instance(app->thread());
        job_ = &call;
        result_ = &result;
        done_ = false;
        pollCall_ = poll_;
    }
    wake_.notify_all();
    const auto flags = poll_ ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    while (true) {
        {
            const std::lock_guard lock(mutex_);
            if (done_) {
                pollCall_ = false;
                break;
            }
        }
        QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
    }
    waiting_ = false;
    if (waitEnded_) {
        waitEnded_();
    }
}

std::uint8_t BackgroundDevice::SetProtocolParams(const TProtocolParams& params) {
    return device_.SetProtocolParams(params);
}

std::uint8_t BackgroundDevice::SetPortParams(const TPortParams& params) {
    return device_.SetPortParams(params);
}

std::uint8_t BackgroundDevice::SetLogParams(const TLogParams& params) {
    return device_.SetLogParams(params);
}

std::uint8_t BackgroundDevice::IO(std::uint8_t command, std::int32_t dataLength,
                                  const std::uint8_t* data, std::int32_t* responseLength,
                                  std::uint8_t* response) {
    std::uint8_t result = 0;
    Await([&] { return device_.IO(command, dataLength, data, responseLength, response); }, result);
    return result;
}

// Sends nothing: no need to wait elsewhere for it.
std::uint8_t BackgroundDevice::CheckRequest(std::uint8_t command, std::int32_t dataLength,
                                            const std::uint8_t* data) {
    return device_.CheckRequest(command, dataLength, data);
}

std::uint8_t BackgroundDevice::LastRefusal() {
    return device_.LastRefusal();
}

void BackgroundDevice::StopReading(bool stop) {
    device_.StopReading(stop);
}

void BackgroundDevice::StopPoll() {
    const std::lock_guard lock(mutex_);
    if (job_ != nullptr && pollCall_ && !stopAsked_) {
        stopAsked_ = true;
        device_.StopReading(true);
    }
}

}  // namespace velmora
