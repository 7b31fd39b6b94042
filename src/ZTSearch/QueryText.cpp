// Normalisation, phrase tests and character counting for the search vocabulary.
#include "ZTSearch/QueryText.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "ZTSearch/QueryRules.hpp"

namespace zt {

namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

bool isAlphanumeric(UChar32 c) {
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Full-width ASCII forms and the ideographic space only; NFKC would also fold
// superscripts, circled digits, compatibility ideographs and more.
void mapWidth(icu::UnicodeString& text) {
    const int32_t length = text.length();  // an open buffer reads as empty
    char16_t* units = text.getBuffer(-1);
    for (int32_t i = 0; i < length; ++i) {
        if (units[i] >= 0xFF01 && units[i] <= 0xFF5E) {
            units[i] = static_cast<char16_t>(units[i] - 0xFEE0);
        } else if (units[i] == 0x3000) {
            units[i] = u' ';
        }
    }
    text.releaseBuffer(length);
}

std::string normalizeASCII(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (const char c : text) {
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (pendingSpace && !out.empty()) out += ' ';
            pendingSpace = false;
            out += upper ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            pendingSpace = true;
        }
    }
    return out;
}

// One ICU character break iterator per thread: creating one costs far more
// than a short query.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

}  // namespace

namespace detail {

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    if (isASCII(text) && text.find('\r') == std::string_view::npos) {
        boundaries.resize(text.size() + 1);
        for (std::size_t i = 0; i <= text.size(); ++i) boundaries[i] = i;
        return boundaries;
    }
    // Work on well-formed UTF-8 so that byte offsets map back one to one.
    const icu::UnicodeString wide = fromUTF8(text);
    icu::BreakIterator* it = characterIterator();
    // UTF-8 byte offset of every UTF-16 index, built as the text is re-encoded.
    std::vector<std::size_t> offsetOf(static_cast<std::size_t>(wide.length()) + 1, 0);
    std::size_t bytes = 0;
    int32_t i = 0;
    int32_t srcByte = 0;
    while (i < wide.length()) {
        offsetOf[static_cast<std::size_t>(i)] = bytes;
        const UChar32 c = wide.char32At(i);
        const int32_t units = U16_LENGTH(c);
        // The source bytes this scalar came from (an invalid sequence becomes one U+FFFD).
        const int32_t before = srcByte;
        if (srcByte < static_cast<int32_t>(text.size())) {
            UChar32 decoded = 0;
            U8_NEXT(text.data(), srcByte, static_cast<int32_t>(text.size()), decoded);
            (void)decoded;
        }
        bytes += static_cast<std::size_t>(srcByte - before);
        for (int32_t k = 1; k < units; ++k) offsetOf[static_cast<std::size_t>(i + k)] = bytes;
        i += units;
    }
    offsetOf[static_cast<std::size_t>(wide.length())] = text.size();
    if (!it) {
        for (std::size_t k = 0; k < offsetOf.size(); ++k) {
            if (k == 0 || offsetOf[k] != offsetOf[k - 1]) boundaries.push_back(offsetOf[k]);
        }
        return boundaries;
    }
    it->setText(wide);
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
        boundaries.push_back(offsetOf[static_cast<std::size_t>(p)]);
    }
    if (boundaries.empty() || boundaries.back() != text.size()) boundaries.push_back(text.size());
    return boundaries;
}

std::string_view prefixCharacters(std::string_view text, std::size_t count) {
    const auto boundaries = graphemeBoundaries(text);
    if (count + 1 >= boundaries.size()) return text;
    return text.substr(0, boundaries[count]);
}

std::string_view trimWhitespace(std::string_view text) {
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(text.data(), next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(text.data(), begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString wide = fromUTF8(text);
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

}  // namespace detail

namespace QueryRules {

std::string normalize(std::string_view text) {
    if (isASCII(text)) return normalizeASCII(text);

    icu::UnicodeString wide = fromUTF8(text);
    mapWidth(wide);
    wide.foldCase(U_FOLD_CASE_DEFAULT);

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return {};
    if (nfd->spanQuickCheckYes(wide, status) < wide.length()) wide = nfd->normalize(wide, status);
    if (U_FAILURE(status)) return {};

    // Marks go (diacritics, and what case folding left, such as the dot of İ).
    // Without marks only Hangul syllables compose again, so NFC runs only for them.
    icu::UnicodeString unmarked;
    char16_t* out = unmarked.getBuffer(wide.length());
    int32_t length = 0;
    bool jamo = false;
    for (int32_t i = 0; i < wide.length();) {
        const UChar32 c = wide.char32At(i);
        i += U16_LENGTH(c);
        if (U_GET_GC_MASK(c) & U_GC_M_MASK) continue;
        jamo = jamo || (c >= 0x1100 && c <= 0x11FF);
        U16_APPEND_UNSAFE(out, length, c);
    }
    unmarked.releaseBuffer(length);
    if (jamo) unmarked = nfc->normalize(unmarked, status);
    if (U_FAILURE(status)) return {};

    std::string joined;
    joined.reserve(text.size());
    bool pendingSpace = false;
    for (int32_t i = 0; i < unmarked.length();) {
        const UChar32 c = unmarked.char32At(i);
        i += U16_LENGTH(c);
        if (!isAlphanumeric(c)) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !joined.empty()) joined += ' ';
        pendingSpace = false;
        char bytes[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(bytes, n, c);
        joined.append(bytes, static_cast<std::size_t>(n));
    }
    return joined;
}

bool containsHan(std::string_view text) {
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        // Every Han scalar of the range is three bytes led by E3...E9.
        const auto lead = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if (lead < 0xE3 || lead > 0xE9) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0x3400 && c <= 0x9FFF) return true;
    }
    return false;
}

bool containsPhrase(std::string_view phrase, std::string_view text) {
    if (phrase.empty()) return false;
    if (containsHan(phrase)) return text.find(phrase) != std::string_view::npos;
    // " phrase " within " text ", without building either padded string.
    for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
        const std::size_t after = at + phrase.size();
        const bool startsWord = at == 0 || text[at - 1] == ' ';
        const bool endsWord = after == text.size() || text[after] == ' ';
        if (startsWord && endsWord) return true;
    }
    return false;
}

std::size_t characterCount(std::string_view text) {
    return detail::graphemeBoundaries(text).size() - 1;
}

std::size_t editDistance(std::string_view a, std::string_view b) {
    const auto boundsA = detail::graphemeBoundaries(a);
    const auto boundsB = detail::graphemeBoundaries(b);
    const auto cluster = [](std::string_view s, const std::vector<std::size_t>& bounds, std::size_t k) {
        return s.substr(bounds[k], bounds[k + 1] - bounds[k]);
    };
    const std::size_t n = boundsA.size() - 1;
    const std::size_t m = boundsB.size() - 1;
    std::vector<std::size_t> row(m + 1);
    for (std::size_t j = 0; j <= m; ++j) row[j] = j;
    std::vector<std::size_t> next(m + 1);
    for (std::size_t i = 1; i <= n; ++i) {
        next[0] = i;
        const std::string_view ca = cluster(a, boundsA, i - 1);
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t substitution = row[j - 1] + (ca == cluster(b, boundsB, j - 1) ? 0 : 1);
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, substitution});
        }
        std::swap(row, next);
    }
    return row[m];
}

}  // namespace QueryRules

}  // namespace zt
