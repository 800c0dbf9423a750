#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "SerialLink.h"

namespace velmora::testing {

// A line played by a script instead of a device: every frame the library writes is handed to a
// responder, whose chunks then arrive one after another, each `after` its predecessor (or the
// request). Lets a test play a device that no emulation should ever be: one that lies, floods or
// trickles.
class ScriptedLink final : public device::SerialLink {
  public:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        std::chrono::milliseconds after{0};
        std::vector<std::uint8_t> bytes;
    };
    using Responder = std::function<std::vector<Chunk>(std::span<const std::uint8_t> request)>;

    explicit ScriptedLink(Responder responder) : responder_(std::move(responder)) {}

    void Write(const std::uint8_t* bytes, std::size_t count, int /*timeoutMs*/) override {
        auto due = std::max(Clock::now(), queue_.empty() ? Clock::now() : queue_.back().due);
        for (auto& chunk : responder_({bytes, count})) {
            due += chunk.after;
            queue_.push_back({due, std::move(chunk.bytes)});
        }
        ++requests_;
    }

    std::size_t Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) override {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!queue_.empty() && queue_.front().bytes.empty()) {
            queue_.pop_front();
        }
        if (queue_.empty() || queue_.front().due > until) {
            std::this_thread::sleep_until(until);
            return 0;
        }
        std::this_thread::sleep_until(queue_.front().due);
        auto& bytes = queue_.front().bytes;
        const auto count = std::min(max, bytes.size());
        std::copy_n(bytes.begin(), count, buffer);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
        delivered_ += count;
        return count;
    }

    std::size_t InputWaiting() override {
        std::size_t waiting = 0;
        for (const auto& entry : queue_) {
            if (entry.due > Clock::now()) {
                break;
            }
            waiting += entry.bytes.size();
        }
        return waiting;
    }

    int requests() const { return requests_; }
    std::size_t delivered() const { return delivered_; }

  private:
    struct Entry {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
    };
    Responder responder_;
    std::deque<Entry> queue_;
    int requests_ = 0;
    std::size_t delivered_ = 0;
};

}  // namespace velmora::testing
