// Unicode text services shared inside the search module (ICU underneath,
// never the user's locale). Invalid UTF-8 reads as U+FFFD; trimming and case
// mapping come from ZTFoundation's text kit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace zt::detail {

// UTF-16 for ICU; each ill-formed sequence becomes one U+FFFD.
icu::UnicodeString toUnicode(std::string_view text);

// Byte offsets where extended grapheme clusters start, then text.size().
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
// The first count clusters (all of the text when it has fewer).
std::string_view prefixCharacters(std::string_view text, std::size_t count);
// Removes a phrase from a normalised text: a Han phrase wherever it occurs,
// any other as a whole word; each occurrence becomes one space.
void removePhrase(std::string& working, std::string_view phrase);

}  // namespace zt::detail
