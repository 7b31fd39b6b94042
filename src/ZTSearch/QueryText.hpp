// Unicode text services shared inside the search module (ICU underneath,
// never the user's locale). Invalid UTF-8 reads as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zt::detail {

// Byte offsets where extended grapheme clusters start, then text.size().
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
// The first count clusters (all of the text when it has fewer).
std::string_view prefixCharacters(std::string_view text, std::size_t count);
// Without White_Space characters (spaces, tabs, line breaks...) at either end.
std::string_view trimWhitespace(std::string_view text);
// Removes a phrase from a normalised text: a Han phrase wherever it occurs,
// any other as a whole word; each occurrence becomes one space.
void removePhrase(std::string& working, std::string_view phrase);
// Unicode lower case under the root locale.
std::string lowercased(std::string_view text);

}  // namespace zt::detail
