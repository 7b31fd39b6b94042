#include "ZTFoundation/TextUtil.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <limits>

namespace zt::text {
namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU works on valid text; ill-formed input is mapped through U+FFFD first.
icu::UnicodeString toUnicode(std::string_view text) {
    const std::string valid = decodeUTF8Lossy(text);
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

template <class Predicate>
std::string_view trimWhere(std::string_view text, Predicate shouldTrim) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const auto c = decodeCodePoint(text, next);
        if (!c || !shouldTrim(*c)) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point (at most 4 bytes).
        std::size_t lead = end - 1;
        while (lead > begin && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        std::size_t next = lead;
        const auto c = decodeCodePoint(text, next);
        if (!c || next != end || !shouldTrim(*c)) break;
        end = lead;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::optional<char32_t> decodeCodePoint(std::string_view text, std::size_t& index) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(index);
    if (b0 < 0x80) {
        ++index;
        return b0;
    }
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        ++index;
        return std::nullopt;
    }
    std::size_t i = index + 1;
    for (std::size_t k = 1; k < length; ++k, ++i) {
        if (i >= text.size()) {
            index = i;
            return std::nullopt;
        }
        const unsigned char b = byte(i);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) {
            index = i;  // the maximal subpart ends before the offending byte
            return std::nullopt;
        }
        value = (value << 6) | (b & 0x3F);
    }
    index = i;
    return value;
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
        } else if (!decodeCodePoint(text, i)) {
            return false;
        }
    }
    return true;
}

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string decodeUTF8Lossy(ByteView bytes) {
    const std::string_view text = asText(bytes);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy runs of ASCII directly.
        std::size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
        out.append(text, i, run - i);
        i = run;
        if (i >= text.size()) break;
        const std::size_t from = i;
        if (decodeCodePoint(text, i)) {
            out.append(text, from, i - from);
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

bool isSpaceSeparator(char32_t c) {
    if (c < 0x80) return c == 0x20;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isLetterOrNumber(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    return trimWhere(text, [](char32_t c) { return c == '\t' || isSpaceSeparator(c); });
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    return trimWhere(text, [](char32_t c) { return c == '\t' || isSpaceSeparator(c) || isLineBreak(c); });
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t lineStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const unsigned char b = static_cast<unsigned char>(text[i]);
        bool isBreak = false;
        if (b < 0x80) {
            ++i;
            isBreak = b >= 0x0A && b <= 0x0D;
        } else {
            const auto c = decodeCodePoint(text, i);
            isBreak = c && isLineBreak(*c);
        }
        if (isBreak) {
            if (at > lineStart) lines.push_back(text.substr(lineStart, at - lineStart));
            lineStart = i;  // CR LF gives an empty line between, which is dropped
        }
    }
    if (text.size() > lineStart) lines.push_back(text.substr(lineStart));
    return lines;
}

std::vector<std::string_view> split(std::string_view text, char separator, bool omitEmpty,
                                    std::size_t maxSplits) {
    std::vector<std::string_view> pieces;
    if (maxSplits == 0 || text.empty()) {
        if (!(text.empty() && omitEmpty)) pieces.push_back(text);
        return pieces;
    }
    std::size_t pieceStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == separator) {
            bool appended = false;
            if (!(i == pieceStart && omitEmpty)) {
                pieces.push_back(text.substr(pieceStart, i - pieceStart));
                appended = true;
            }
            ++i;
            pieceStart = i;
            if (appended && pieces.size() == maxSplits) break;
            continue;
        }
        ++i;
    }
    if (pieceStart != text.size() || !omitEmpty) pieces.push_back(text.substr(pieceStart));
    return pieces;
}

std::string quoted(std::string_view text) {
    return concat({"\"", text, "\""});
}

std::string concat(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const auto piece : pieces) size += piece.size();
    std::string out;
    out.reserve(size);
    for (const auto piece : pieces) out.append(piece);
    return out;
}

namespace {

// ASCII text keeps a fast path; anything else goes through ICU's root-locale mapping.
template <typename ASCIIMap, typename UnicodeMap>
std::string mapCase(std::string_view text, ASCIIMap asciiMap, UnicodeMap unicodeMap) {
    if (isASCII(text)) {
        std::string out(text);
        for (auto& c : out) c = asciiMap(c);
        return out;
    }
    auto u = toUnicode(text);
    unicodeMap(u);
    return toUTF8(u);
}

}  // namespace

std::string toLower(std::string_view text) {
    return mapCase(text, asciiLower, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string toUpper(std::string_view text) {
    return mapCase(text, asciiUpper, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return asciiLower(x) == asciiLower(y);
               });
    }
    auto ua = toUnicode(a);
    auto ub = toUnicode(b);
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

bool hasPrefixIgnoringCase(std::string_view text, std::string_view asciiPrefix) {
    if (text.size() < asciiPrefix.size()) return false;
    for (std::size_t i = 0; i < asciiPrefix.size(); ++i) {
        if (asciiLower(text[i]) != asciiLower(asciiPrefix[i])) return false;
    }
    return true;
}

namespace {

// Reads an optional leading sign; false when no digits could follow it.
bool digitsAfterSign(std::string_view text, bool& negative, std::size_t& start) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        start = 1;
    }
    return start < text.size();
}

}  // namespace

std::optional<std::int64_t> parseInt64(std::string_view text) {
    bool negative = false;
    std::size_t i = 0;
    if (!digitsAfterSign(text, negative, i)) return std::nullopt;
    // Accumulate negatively so that INT64_MIN is reachable.
    std::int64_t value = 0;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == kMin) return std::nullopt;
    return -value;
}

std::optional<std::uint8_t> parseUInt8(std::string_view text) {
    bool negative = false;
    std::size_t i = 0;
    if (!digitsAfterSign(text, negative, i)) return std::nullopt;
    unsigned value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace zt::text
