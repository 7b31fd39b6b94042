// Text rules shared by every reader of camera and user text: strict UTF-8 decoding
// (with or without replacement), Unicode trimming and line breaks, case mapping,
// quoting and the strict integer syntax. Every function accepts arbitrary bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZTFoundation/Bytes.hpp"

namespace zt::text {

// One code point from `text` at `index`, advancing `index`. An ill-formed
// sequence (overlong, a surrogate, above U+10FFFF, truncated, a stray continuation
// byte) gives no value and advances past its maximal subpart (at least one byte).
std::optional<char32_t> decodeCodePoint(std::string_view text, std::size_t& index);
// Whether every sequence of the text decodes by the rules above.
bool isValidUTF8(std::string_view text);
// Valid UTF-8 with each ill-formed sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(ByteView bytes);
inline std::string decodeUTF8Lossy(std::string_view text) {
    return decodeUTF8Lossy(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
void appendUTF8(std::string& out, char32_t codePoint);

// General category Zs.
bool isSpaceSeparator(char32_t c);
// LF, VT, FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
bool isLineBreak(char32_t c);
// Letters and numbers in the Unicode sense (general categories L and N).
bool isLetterOrNumber(char32_t c);

// Strips Zs characters and horizontal tabs at both ends (never line breaks).
std::string_view trimSpacesAndTabs(std::string_view text);
// Strips Zs, tabs and line breaks at both ends.
std::string_view trimWhitespaceAndNewlines(std::string_view text);
// Lines between line breaks (CR LF counts as one); empty lines dropped.
std::vector<std::string_view> splitLines(std::string_view text);

// Splits at a separator byte the way the RTSP readers count pieces: with
// `omitEmpty` empty pieces are dropped and do not count towards `maxSplits`;
// after `maxSplits` pieces the rest of the text is one last piece, as written.
std::vector<std::string_view> split(std::string_view text, char separator, bool omitEmpty = true,
                                    std::size_t maxSplits = static_cast<std::size_t>(-1));

// The text between double quotes, as written (no escaping).
std::string quoted(std::string_view text);

// Joins pieces into one string (one allocation).
std::string concat(std::initializer_list<std::string_view> pieces);

// Full Unicode case mapping (root locale); ASCII text takes a fast path.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
// Case-insensitive comparison by Unicode case folding.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// ASCII letters only; every other byte unchanged.
inline char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// Case-insensitive ASCII prefix test.
bool hasPrefixIgnoringCase(std::string_view text, std::string_view asciiPrefix);

// Whole text: optional "+" or "-", then one or more ASCII digits, fitting int64.
std::optional<std::int64_t> parseInt64(std::string_view text);
// Whole text: optional "+" (or "-" for zero only), ASCII digits, at most 255.
std::optional<std::uint8_t> parseUInt8(std::string_view text);

}  // namespace zt::text
