/*
 * Converts bytes to hex text and back, one byte per two digits with the high four bits first;
 * decode() reverses encode() only when no separator was used.
 */
#include "ZTFoundation/Hex.hpp"

namespace zt::hex {
namespace {
constexpr char kDigits[] = "0123456789abcdef";
}  // namespace

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string encode(ByteView bytes) {
    return encode(bytes, {});
}

std::string encode(ByteView bytes, std::string_view separator) {
    std::string out;
    // Counts one separator per byte, one more than is written, so the appends need no
    // reallocation.
    out.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += separator;
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    // Empty text passes this check and decodes to an empty byte string, not to a failure.
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digitValue(text[i]);
        const int lo = digitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "1b" gives 1 and 11, so (1 << 4) | 11 = 27.
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

}  // namespace zt::hex
