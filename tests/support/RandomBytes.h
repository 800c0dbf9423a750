#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace velmora::testing {

// Repeatable random bytes and the ways a sound frame gets spoilt on a line: cut short, a byte
// changed, bytes behind it.
class RandomBytes {
  public:
    using Bytes = std::vector<std::uint8_t>;

    explicit RandomBytes(std::uint64_t seed) : random_(seed) {}

    std::uint64_t Pick(std::uint64_t below) {
        return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(random_);
    }
    std::uint64_t Any() { return random_(); }
    Bytes Take(std::size_t count) {
        Bytes bytes(count);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(Pick(256));
        }
        return bytes;
    }
    // The frame as sent, cut, with one byte changed, or with random bytes behind it.
    Bytes Spoil(Bytes frame) {
        switch (Pick(5)) {
            case 0:
                frame.resize(Pick(frame.size()) + 1);
                break;
            case 1:
                frame[Pick(frame.size())] ^= static_cast<std::uint8_t>(1 + Pick(255));
                break;
            case 2: {
                const auto tail = Take(Pick(64));
                frame.insert(frame.end(), tail.begin(), tail.end());
                break;
            }
            default:
                break;
        }
        return frame;
    }

  private:
    std::mt19937_64 random_;
};

}  // namespace velmora::testing
