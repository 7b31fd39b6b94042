// MSB-first bit reading of a NAL unit's RBSP, with exp-Golomb codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZTFoundation/Bytes.hpp"

namespace zt {

// Strips the emulation-prevention byte from every 00 00 03 sequence.
Bytes removeEmulationPrevention(ByteView payload);

// Reads past the end yield zeros and clear ok(); callers check ok() once per step.
class BitReader {
  public:
    explicit BitReader(ByteView bytes) : bytes_(bytes) {}

    std::uint32_t bits(int count);  // 0...32 bits
    bool flag() { return bits(1) != 0; }
    void skip(std::size_t count);
    // ue(v); codes longer than 32 bits fail.
    std::uint32_t ue();
    // se(v)
    std::int32_t se();

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    std::size_t bitsLeft() const {
        return position_ >= bytes_.size() * 8 ? 0 : bytes_.size() * 8 - position_;
    }
    std::size_t position() const { return position_; }

  private:
    ByteView bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

}  // namespace zt
