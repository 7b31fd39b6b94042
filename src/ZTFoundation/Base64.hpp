// Strict Base64 (RFC 4648 alphabet with padding): decoding accepts no
// whitespace, no stray characters and no missing or misplaced padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ZTFoundation/Bytes.hpp"

namespace zt::base64 {

std::string encode(ByteView bytes);
std::string encode(std::string_view text);
// No value for anything that is not canonical padded Base64.
std::optional<Bytes> decode(std::string_view text);

}  // namespace zt::base64
