#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velmora::transponder {

// Bits as a card sends them, one per element (0 or 1), first bit on air first. A type of its own
// so that a stream of bits is never mistaken for samples or for a code.
class BitStream {
  public:
    using const_iterator = std::vector<std::uint8_t>::const_iterator;
    using iterator = std::vector<std::uint8_t>::iterator;

    BitStream() = default;
    BitStream(std::size_t count, std::uint8_t bit) : bits_(count, bit) {}
    BitStream(std::initializer_list<std::uint8_t> bits) : bits_(bits) {}
    template <typename Iterator>
    BitStream(Iterator first, Iterator last) : bits_(first, last) {}

    std::size_t size() const { return bits_.size(); }
    bool empty() const { return bits_.empty(); }
    std::uint8_t operator[](std::size_t i) const { return bits_[i]; }
    std::uint8_t& operator[](std::size_t i) { return bits_[i]; }
    const_iterator begin() const { return bits_.begin(); }
    const_iterator end() const { return bits_.end(); }
    iterator begin() { return bits_.begin(); }
    iterator end() { return bits_.end(); }

    void reserve(std::size_t count) { bits_.reserve(count); }
    std::uint8_t* data() { return bits_.data(); }
    void push_back(std::uint8_t bit) { bits_.push_back(bit); }
    void resize(std::size_t count, std::uint8_t bit) { bits_.resize(count, bit); }
    template <typename Iterator>
    void insert(const_iterator at, Iterator first, Iterator last) {
        bits_.insert(at, first, last);
    }

    // Every bit the other way round: what a demodulator that took the wrong polarity sees.
    BitStream Inverted() const {
        BitStream inverted = *this;
        for (auto& bit : inverted.bits_) {
            bit ^= 1U;
        }
        return inverted;
    }

    friend bool operator==(const BitStream&, const BitStream&) = default;

  private:
    std::vector<std::uint8_t> bits_;
};

}  // namespace velmora::transponder
