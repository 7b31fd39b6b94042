// Normalisation, phrase tests and character counting for the search vocabulary.
#include "ZTSearch/QueryText.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "ZTFoundation/TextUtil.hpp"
#include "ZTSearch/QueryRules.hpp"

namespace zt {

namespace {

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass the
// test. Empty text counts as ASCII.
bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Letters, marks and numbers of any script count, Han included, so whatever is left (punctuation,
// symbols, spaces) acts as a word separator in normalize.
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
        // The block lies at a constant distance from ASCII: Ａ is U+FF21, and 0xFF21 - 0xFEE0 =
        // 0x41, which is A. Surrogates lie outside both tests, so working unit by unit cannot
        // damage a pair.
        if (units[i] >= 0xFF01 && units[i] <= 0xFF5E) {
            units[i] = static_cast<char16_t>(units[i] - 0xFEE0);
        } else if (units[i] == 0x3000) {
            units[i] = u' ';
        }
    }
    // Each mapping replaces one unit by one unit, so the old length still holds. The string is
    // unusable until the buffer is released.
    text.releaseBuffer(length);
}

// The shortcut for ASCII gives the form that normalize promises: lower case, words parted by
// single spaces. "Red T-Shirt!" becomes "red t shirt".
std::string normalizeASCII(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (const char c : text) {
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            // A separator is written only once another kept character follows, so runs collapse
            // and no space leads or trails.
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
    // A failed creation leaves null for the rest of the thread's life, so callers must check. The
    // thread keeps ownership of the iterator, and the next use on the same thread replaces its
    // text.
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

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The result holds at least one offset, since empty text gives {0}. characterCount and
// editDistance rely on this when they subtract one from the size.
std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    // CR LF is the one cluster made of several ASCII characters, so text with a CR takes the ICU
    // path, and in other ASCII text each byte is a character.
    if (isASCII(text) && text.find('\r') == std::string_view::npos) {
        boundaries.resize(text.size() + 1);
        for (std::size_t i = 0; i <= text.size(); ++i) boundaries[i] = i;
        return boundaries;
    }
    // One decoder gives both the UTF-16 text and the source byte of every
    // UTF-16 unit, so ill-formed bytes (one U+FFFD each) map back exactly.
    icu::UnicodeString wide;
    std::vector<std::size_t> offsetOf;
    offsetOf.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        const char32_t c = text::decodeCodePoint(text, i).value_or(U'\uFFFD');
        wide.append(static_cast<UChar32>(c));
        // There must be one entry per UTF-16 unit, because the iterator's positions index this
        // list. "aé" gives {0, 1, 3}; a lone four-byte emoji gives {0, 0, 4}.
        offsetOf.push_back(from);
        if (U16_LENGTH(c) == 2) offsetOf.push_back(from);  // no break inside a surrogate pair
    }
    offsetOf.push_back(text.size());
    icu::BreakIterator* it = characterIterator();
    // Without an iterator each code point counts as a character. Equal neighbours are the two
    // halves of a surrogate pair and yield one boundary.
    if (!it) {
        for (std::size_t k = 0; k < offsetOf.size(); ++k) {
            if (k == 0 || offsetOf[k] != offsetOf[k - 1]) boundaries.push_back(offsetOf[k]);
        }
        return boundaries;
    }
    // The iterator refers to wide instead of copying it, so wide must outlive the loop and each
    // use has to begin with setText.
    it->setText(wide);
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
        boundaries.push_back(offsetOf[static_cast<std::size_t>(p)]);
    }
    if (boundaries.empty() || boundaries.back() != text.size()) boundaries.push_back(text.size());
    return boundaries;
}

std::string_view prefixCharacters(std::string_view text, std::size_t count) {
    const auto boundaries = graphemeBoundaries(text);
    // For "abc" the boundaries are {0, 1, 2, 3}: a count of 2 cuts at byte 2, while 3 returns the
    // whole text. The result is a view into the caller's text.
    if (count + 1 >= boundaries.size()) return text;
    return text.substr(0, boundaries[count]);
}

}  // namespace detail

namespace QueryRules {

// Width comes first so that full-width letters fold like ASCII ones, and decomposition comes
// before the marks are dropped so that é splits into e and an accent. "¡Camión ROJO!" becomes
// "camion rojo". An ICU failure gives an empty string.
std::string normalize(std::string_view text) {
    if (isASCII(text)) return normalizeASCII(text);

    icu::UnicodeString wide = detail::toUnicode(text);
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
    // Dropping marks can only shorten the text, so the length of wide is enough room for the
    // unchecked appends.
    char16_t* out = unmarked.getBuffer(wide.length());
    int32_t length = 0;
    bool jamo = false;
    for (int32_t i = 0; i < wide.length();) {
        const UChar32 c = wide.char32At(i);
        i += U16_LENGTH(c);
        if (U_GET_GC_MASK(c) & U_GC_M_MASK) continue;
        // Decomposition splits a syllable such as 한 into conjoining jamo; finding one here is what
        // calls for the NFC step below.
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
        text::appendUTF8(joined, static_cast<char32_t>(c));
    }
    return joined;
}

bool containsHan(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Every Han scalar of the range is three bytes led by E3...E9.
        const auto lead = static_cast<unsigned char>(text[i]);
        // Continuation bytes are below 0xE3 too, so the scan passes over other characters bytewise
        // without decoding them.
        if (lead < 0xE3 || lead > 0xE9) {
            ++i;
            continue;
        }
        const auto c = text::decodeCodePoint(text, i);
        // The range test is still needed, since E3 also leads kana such as あ (U+3042). Ideographs
        // of four bytes lie outside the range and do not count.
        if (c && *c >= 0x3400 && *c <= 0x9FFF) return true;
    }
    return false;
}

// Both arguments are expected in normalised form, as a plain space is the only word boundary known
// here. Han is written without spaces, so a phrase containing it matches anywhere.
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

// Levenshtein distance over grapheme clusters, keeping two rows of the table: "gato" to "pato" is
// 1. Clusters are compared as bytes, so a composed and a decomposed é differ unless both texts
// were normalised.
std::size_t editDistance(std::string_view a, std::string_view b) {
    const auto boundsA = detail::graphemeBoundaries(a);
    const auto boundsB = detail::graphemeBoundaries(b);
    const auto cluster = [](std::string_view s, const std::vector<std::size_t>& bounds, std::size_t k) {
        return s.substr(bounds[k], bounds[k + 1] - bounds[k]);
    };
    const std::size_t n = boundsA.size() - 1;
    const std::size_t m = boundsB.size() - 1;
    std::vector<std::size_t> row(m + 1);
    // Row zero: reaching the first j clusters of b from nothing takes j insertions. With a empty,
    // this row already holds the answer.
    for (std::size_t j = 0; j <= m; ++j) row[j] = j;
    std::vector<std::size_t> next(m + 1);
    for (std::size_t i = 1; i <= n; ++i) {
        next[0] = i;
        const std::string_view ca = cluster(a, boundsA, i - 1);
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t substitution = row[j - 1] + (ca == cluster(b, boundsB, j - 1) ? 0 : 1);
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, substitution});
        }
        // After the swap row holds the line just finished, which is why the result is read from
        // row and not from next.
        std::swap(row, next);
    }
    return row[m];
}

}  // namespace QueryRules

}  // namespace zt
