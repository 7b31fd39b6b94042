// The rule-based parser: cameras, kinds, time and appearance from one typed line.
#include <algorithm>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "ZTSearch/QueryRules.hpp"
#include "ZTSearch/QueryText.hpp"

namespace zt::QueryRules {

namespace {

using namespace std::chrono_literals;

// ICU's \b: a Han character or a letter next to a digit is no boundary, so
// "2025-06-01的" holds no date and "下午3:30" no time (as in the platform
// regex these phrases were written for); std::regex on bytes differs.
const icu::RegexPattern* compiled(const char16_t* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    icu::RegexPattern* pattern = icu::RegexPattern::compile(icu::UnicodeString(source), 0, where, status);
    if (U_FAILURE(status)) {
        delete pattern;
        return nullptr;
    }
    return pattern;
}

const icu::RegexPattern* datePattern() {
    static const std::unique_ptr<const icu::RegexPattern> pattern(
        compiled(u"\\b([0-9]{4})-([0-9]{2})-([0-9]{2})\\b"));
    return pattern.get();
}

const icu::RegexPattern* timePattern() {
    static const std::unique_ptr<const icu::RegexPattern> pattern(
        compiled(u"\\b([01]?[0-9]|2[0-3]):([0-5][0-9])\\b"));
    return pattern.get();
}

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The captures hold only ASCII digits, at most four of them.
std::optional<int> integerOf(const icu::UnicodeString& digits) {
    if (digits.isEmpty() || digits.length() > 9) return std::nullopt;
    int value = 0;
    for (int32_t i = 0; i < digits.length(); ++i) {
        const char16_t c = digits.charAt(i);
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

std::optional<int> group(icu::RegexMatcher& matcher, int32_t index) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = matcher.group(index, status);
    if (U_FAILURE(status)) return std::nullopt;
    return integerOf(text);
}

std::vector<SearchTime> explicitDatesOf(const icu::UnicodeString& text, const SearchCalendar& calendar) {
    std::vector<SearchTime> dates;
    const icu::RegexPattern* pattern = datePattern();
    if (!pattern) return dates;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return dates;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const auto year = group(*matcher, 1);
        const auto month = group(*matcher, 2);
        const auto day = group(*matcher, 3);
        if (!year || !month || !day) continue;
        if (const auto date = calendarDay(*year, *month, *day, calendar)) dates.push_back(*date);
    }
    return dates;
}

std::optional<DateInterval> explicitTimeOf(const icu::UnicodeString& text, SearchTime anchor,
                                           const SearchCalendar& calendar) {
    const icu::RegexPattern* pattern = timePattern();
    if (!pattern) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    const auto hour = group(*matcher, 1);
    const auto minute = group(*matcher, 2);
    if (!hour || !minute) return std::nullopt;
    const auto date = calendar.dateBySettingTime(*hour, *minute, 0, anchor);
    if (!date || !calendar.isSameDay(*date, anchor)) return std::nullopt;
    return DateInterval{*date, *date + 60s};
}

// Non-overlapping, left to right.
std::string replaceAll(std::string_view text, std::string_view needle, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, from)) {
        out.append(text.substr(from, at - from));
        out.append(with);
        from = at + needle.size();
    }
    out.append(text.substr(from));
    return out;
}

// Han phrases go wherever they occur; others only as whole words.
void removePhrase(std::string& working, std::string_view phrase) {
    if (phrase.empty()) return;
    if (containsHan(phrase)) {
        working = replaceAll(working, phrase, " ");
        return;
    }
    std::string padded;
    padded.reserve(working.size() + 2);
    padded.append(" ").append(working).append(" ");
    std::string needle;
    needle.reserve(phrase.size() + 2);
    needle.append(" ").append(phrase).append(" ");
    working = replaceAll(padded, needle, " ");
}

bool holds(std::span<const std::string_view> tokens, std::string_view token) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// The start of the day after the one that begins at dayStart. Adding a day
// keeps the wall time, which is not midnight where a day starts later (a DST
// change at 00:00), so the result is taken back to its own day's start.
std::optional<SearchTime> nextDayStart(SearchTime dayStart, const SearchCalendar& calendar) {
    const auto next = calendar.addingDays(1, dayStart);
    if (!next) return std::nullopt;
    return calendar.startOfDay(*next);
}

std::span<const std::string_view> aliasesOf(const std::string& name, std::vector<std::string_view>& own) {
    for (const auto& group : cameraGroups) {
        if (std::find(group.begin(), group.end(), name) != group.end()) return group;
    }
    own.assign(1, name);
    return own;
}

}  // namespace

std::optional<SearchTime> calendarDay(int year, int month, int day, const SearchCalendar& calendar) {
    const auto date = calendar.date(year, month, day);
    if (!date) return std::nullopt;
    const auto written = calendar.day(*date);
    if (!written || written->month != month || written->day != day) return std::nullopt;
    return calendar.startOfDay(*date);
}

std::vector<SearchTime> explicitDates(std::string_view text, const SearchCalendar& calendar) {
    return explicitDatesOf(fromUTF8(text), calendar);
}

std::optional<DateInterval> explicitTime(std::string_view text, SearchTime anchor,
                                         const SearchCalendar& calendar) {
    return explicitTimeOf(fromUTF8(text), anchor, calendar);
}

SearchTime atHour(int hour, SearchTime day, const SearchCalendar& calendar) {
    return calendar.dateBySettingTime(hour, 0, 0, day).value_or(day);
}

DateInterval timeWindow(std::span<const std::string_view> tokens, std::span<const SearchTime> dates,
                        SearchTime now, const SearchCalendar& calendar) {
    const SearchTime today = calendar.startOfDay(now).value_or(now);
    if (holds(tokens, "last night") && dates.empty()) {
        const SearchTime yesterday = calendar.addingDays(-1, today).value_or(today);
        return {atHour(18, yesterday, calendar), atHour(6, today, calendar)};
    }
    SearchTime base = today;
    if (!dates.empty()) {
        base = *std::min_element(dates.begin(), dates.end());
    } else if (holds(tokens, "yesterday")) {
        base = calendar.addingDays(-1, today).value_or(today);
    }
    if (dates.size() >= 2) {
        const SearchTime latest = *std::max_element(dates.begin(), dates.end());
        if (base < latest) return {base, nextDayStart(latest, calendar).value_or(latest)};
    }
    if (holds(tokens, "morning")) return {atHour(6, base, calendar), atHour(12, base, calendar)};
    if (holds(tokens, "afternoon")) return {atHour(12, base, calendar), atHour(18, base, calendar)};
    if (holds(tokens, "evening"))
        return {atHour(18, base, calendar), nextDayStart(base, calendar).value_or(base)};
    if (!dates.empty() || holds(tokens, "yesterday") || holds(tokens, "today")) {
        return {base, nextDayStart(base, calendar).value_or(base)};
    }
    if (holds(tokens, "week")) return {calendar.addingDays(-7, now).value_or(now), now};
    return {calendar.addingDays(-30, now).value_or(now), now};
}

EventQuery parse(std::string_view text, std::span<const SearchCamera> cameras, SearchTime now,
                 const SearchCalendar& calendar) {
    EventQuery query;
    const std::string normalized = normalize(text);
    std::string working = normalized;

    std::vector<std::string_view> own;
    std::vector<std::string_view> kept;
    for (const SearchCamera& camera : cameras) {
        const std::string name = normalize(camera.name);
        kept.clear();
        for (const std::string_view alias : aliasesOf(name, own)) {
            if (!alias.empty() && containsPhrase(alias, normalized)) kept.push_back(alias);
        }
        std::stable_sort(kept.begin(), kept.end(), [](std::string_view a, std::string_view b) {
            return characterCount(a) > characterCount(b);
        });
        for (const std::string_view alias : kept) removePhrase(working, alias);
        if (!kept.empty()) query.cameras.push_back(camera.id);
    }

    for (const KindRow& row : kindSynonyms) {
        const bool named = std::any_of(row.words.begin(), row.words.end(),
                                       [&](std::string_view word) { return containsPhrase(word, working); });
        if (named) query.kinds.push_back(row.kind);
    }

    std::string timeText = working;
    removePhrase(timeText, "night vision");
    std::vector<std::string_view> tokens;
    for (const PhraseRow& row : timePhrases) {
        const bool named = std::any_of(row.synonyms.begin(), row.synonyms.end(),
                                       [&](std::string_view word) { return containsPhrase(word, timeText); });
        if (named) tokens.push_back(row.canonical);
    }

    const icu::UnicodeString typed = fromUTF8(text);
    const std::vector<SearchTime> dates = explicitDatesOf(typed, calendar);
    SearchTime anchor = now;
    if (!dates.empty()) {
        anchor = dates.front();
    } else if (holds(tokens, "yesterday")) {
        anchor = calendar.addingDays(-1, now).value_or(now);
    }
    auto interval = explicitTimeOf(typed, anchor, calendar);
    if (!interval) interval = timeWindow(tokens, dates, now, calendar);
    query.start = interval->start;
    query.end = interval->end;

    std::vector<std::string_view> appearance;
    for (const PhraseRow& row : appearancePhrases) {
        for (const std::string_view synonym : row.synonyms) {
            if (!containsPhrase(synonym, working)) continue;
            if (!holds(appearance, row.canonical)) appearance.push_back(row.canonical);
            removePhrase(working, synonym);
        }
    }
    const bool onlyPets = std::all_of(appearance.begin(), appearance.end(),
                                      [](std::string_view phrase) { return holds(petWords, phrase); });
    if (!onlyPets) {
        for (const std::string_view phrase : appearance) {
            if (!query.visual.empty()) query.visual += ' ';
            query.visual += phrase;
        }
    }
    return query;
}

}  // namespace zt::QueryRules
