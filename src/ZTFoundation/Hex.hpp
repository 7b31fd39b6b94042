// Lower-case hexadecimal text of byte strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ZTFoundation/Bytes.hpp"

namespace zt::hex {

// "0a1b…", two lower-case digits per byte.
std::string encode(ByteView bytes);
// Two lower-case digits per byte joined by the separator ("0a:1b:…").
std::string encode(ByteView bytes, std::string_view separator);
// The value of one hex digit (either case), or -1 for any other character.
int digitValue(char c);
// Accepts upper- and lower-case digits; no value for odd lengths or other characters.
std::optional<Bytes> decode(std::string_view text);

}  // namespace zt::hex
