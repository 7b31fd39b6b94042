// The rule-based reading of a typed event search (English, Spanish, Chinese):
// the vocabulary tables, the text helpers both query producers share, and the
// parser. Stateless; every function is safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZTSearch/EventQuery.hpp"
#include "ZTSearch/SearchCalendar.hpp"
#include "ZTSearch/SearchKind.hpp"

namespace zt::QueryRules {

// Every table phrase is stored normalised and the tables are walked in order.
struct KindRow {
    SearchKind kind;
    std::span<const std::string_view> words;
};
struct PhraseRow {
    std::string_view canonical;
    std::span<const std::string_view> synonyms;
};

extern const std::array<KindRow, 4> kindSynonyms;
extern const std::array<PhraseRow, 7> timePhrases;
extern const std::array<std::span<const std::string_view>, 6> cameraGroups;
extern const std::array<PhraseRow, 34> appearancePhrases;
extern const std::array<std::string_view, 2> petWords;

// Case, accent and width folded (locale independent), split at every character
// that is not a letter, mark or digit, joined with single spaces.
std::string normalize(std::string_view text);
// A scalar in U+3400...U+9FFF.
bool containsHan(std::string_view text);
// Han phrases as plain substrings, others on word boundaries; both normalised.
bool containsPhrase(std::string_view phrase, std::string_view text);
// Levenshtein distance in extended grapheme clusters.
std::size_t editDistance(std::string_view a, std::string_view b);
// The number of extended grapheme clusters.
std::size_t characterCount(std::string_view text);

// Never fails: unrecognised words are ignored, invalid dates and times skipped.
EventQuery parse(std::string_view text, std::span<const SearchCamera> cameras, SearchTime now,
                 const SearchCalendar& calendar);
// The start of every valid YYYY-MM-DD day in the text, in text order.
std::vector<SearchTime> explicitDates(std::string_view text, const SearchCalendar& calendar);
// One written date; none when the calendar rolls it over (2025-02-30) or cannot give it.
std::optional<SearchTime> calendarDay(int year, int month, int day, const SearchCalendar& calendar);
// The minute of the first HH:mm in the text on the anchor's day.
std::optional<DateInterval> explicitTime(std::string_view text, SearchTime anchor,
                                         const SearchCalendar& calendar);
// Never backwards: where a fallback would put the end first, the window is empty.
DateInterval timeWindow(std::span<const std::string_view> timeTokens, std::span<const SearchTime> dates,
                        SearchTime now, const SearchCalendar& calendar);
SearchTime atHour(int hour, SearchTime day, const SearchCalendar& calendar);

}  // namespace zt::QueryRules
