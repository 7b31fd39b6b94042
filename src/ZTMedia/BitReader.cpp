/*
 * Decodes the bit-level fields of a NAL unit. Escape bytes are removed first, then BitReader walks
 * the result; its reads are built on bits(), and failure is sticky in ok_.
 */
#include "ZTMedia/BitReader.hpp"

namespace zt {

Bytes removeEmulationPrevention(ByteView payload) {
    Bytes out;
    out.reserve(payload.size());
    int zeros = 0;
    for (std::uint8_t byte : payload) {
        if (zeros >= 2 && byte == 0x03) {
            // Restarts the count, so 00 00 03 00 00 03 becomes 00 00 00 00.
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

std::uint32_t BitReader::bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        std::uint32_t bit = 0;
        if (position_ < bytes_.size() * 8) {
            // Position 10, for example, is byte 1 shifted right by 5.
            bit = (bytes_[position_ >> 3] >> (7 - (position_ & 7))) & 1u;
        } else {
            ok_ = false;
        }
        ++position_;
        value = (value << 1) | bit;
    }
    return value;
}

void BitReader::skip(std::size_t count) {
    position_ += count;
    // Landing exactly on the end is still valid.
    if (position_ > bytes_.size() * 8) ok_ = false;
}

std::uint32_t BitReader::ue() {
    int zeros = 0;
    while (ok_ && bits(1) == 0) {
        if (++zeros > 31) {
            ok_ = false;
            return 0;
        }
    }
    if (!ok_) return 0;
    if (zeros == 0) return 0;
    // The bits 00101 have two leading zeros, giving 4 - 1 + 1 = 4.
    std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + bits(zeros);
    if (value > 0xFFFFFFFFu) {
        ok_ = false;
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

std::int32_t BitReader::se() {
    std::uint32_t code = ue();
    // Avoids overflow for the largest codes: k = 2^32-1 maps to +2^31 which does not fit.
    if (code == 0xFFFFFFFFu) {
        ok_ = false;
        return 0;
    }
    // Odd codes are positive and even ones negative: 1, 2, 3, 4 give 1, -1, 2, -2.
    std::int64_t magnitude = (std::int64_t{code} + 1) / 2;
    return static_cast<std::int32_t>((code & 1) ? magnitude : -magnitude);
}

}  // namespace zt
