// The rule-based parser: cameras, kinds, time and appearance from one typed line.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "ZTFoundation/TextUtil.hpp"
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

// The captures hold only ASCII digits, at most four of them.
std::optional<int> integerOf(const icu::UnicodeString& digits) {
    std::string text;
    digits.toUTF8String(text);
    const auto value = text::parseInt64(text);
    if (!value || *value < 0 || *value > 99'999) return std::nullopt;
    return static_cast<int>(*value);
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

// Non-overlapping, left to right; where each replacement landed goes to seams.
std::string replaceAll(std::string_view text, std::string_view needle, std::string_view with,
                       std::vector<std::size_t>* seams = nullptr) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, from)) {
        out.append(text.substr(from, at - from));
        if (seams) seams->push_back(out.size());
        out.append(with);
        from = at + needle.size();
    }
    out.append(text.substr(from));
    return out;
}

// Han phrases go wherever they occur; others only as whole words: in
// " working " every " phrase " becomes " ", left to right without overlap (the
// space after one occurrence is not the space before the next). The padded
// text is read in place rather than built, since searching for a needle that
// starts with a space stops at every space.
void removePhraseMarking(std::string& working, std::string_view phrase, std::vector<std::size_t>* seams) {
    if (phrase.empty()) return;
    if (containsHan(phrase)) {
        working = replaceAll(working, phrase, " ", seams);
        return;
    }
    const std::string_view text = working;
    const std::size_t n = text.size();
    // Bytes [a, b) of " " + text + " ".
    const auto appendPadded = [&](std::string& out, std::size_t a, std::size_t b) {
        if (a >= b) return;
        if (a == 0) out += ' ';
        const std::size_t from = a == 0 ? 0 : a - 1;
        const std::size_t to = std::min(b - 1, n);
        if (to > from) out.append(text.substr(from, to - from));
        if (b == n + 2) out += ' ';
    };
    std::string out;
    out.reserve(n + 2);
    std::size_t next = 0;  // in padded coordinates
    for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
        // The occurrence at text[at] is " phrase " at padded[at].
        if (at < next) continue;
        const bool startsWord = at == 0 || text[at - 1] == ' ';
        const bool endsWord = at + phrase.size() == n || text[at + phrase.size()] == ' ';
        if (!startsWord || !endsWord) continue;
        appendPadded(out, next, at);
        if (seams) seams->push_back(out.size());
        out += ' ';
        next = at + phrase.size() + 2;
    }
    appendPadded(out, next, n + 2);
    working = std::move(out);
    if (seams && !working.empty()) {
        seams->push_back(0);  // the padding at both ends
        seams->push_back(working.size() - 1);
    }
}

// A text that phrases are looked for in many times. Most table phrases are
// absent from any one query: a phrase whose first two (or three) bytes never
// stand side by side in the text cannot occur in it, which spares the search.
// The byte runs are kept hashed, so a collision only costs a real search.
class PhraseText {
  public:
    explicit PhraseText(std::string text) : text_(std::move(text)) { index(); }

    const std::string& text() const { return text_; }

    bool contains(std::string_view phrase) const {
        if (phrase.size() >= 3 && !triples_.test(hash(phrase[0], phrase[1], phrase[2]))) return false;
        if (phrase.size() == 2 && !pairs_.test(hash(phrase[0], phrase[1], 0))) return false;
        return containsPhrase(phrase, text_);
    }

    // Byte runs that were in the text before stay marked (a superset stays a
    // sound filter); only the runs across each seam of a removal are new.
    void remove(std::string_view phrase) {
        seams_.clear();
        removePhraseMarking(text_, phrase, &seams_);
        if (text_.empty()) return;
        for (const std::size_t seam : seams_) {
            const std::size_t first = seam >= 2 ? seam - 2 : 0;
            const std::size_t last = std::min(seam + 2, text_.size() - 1);
            for (std::size_t i = first; i <= last; ++i) mark(i);
        }
    }

  private:
    static constexpr std::size_t bits = 4096;

    static std::size_t hash(char a, char b, char c) {
        const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 16 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
                       static_cast<unsigned char>(c);
        return (v * 2654435761u) >> 20;  // Knuth's multiplicative hash, top 12 bits
    }

    // The runs that end at byte i.
    void mark(std::size_t i) {
        if (i >= 1) pairs_.set(hash(text_[i - 1], text_[i], 0));
        if (i >= 2) triples_.set(hash(text_[i - 2], text_[i - 1], text_[i]));
    }

    void index() {
        for (std::size_t i = 1; i < text_.size(); ++i) mark(i);
    }

    std::string text_;
    std::vector<std::size_t> seams_;
    std::bitset<bits> pairs_;
    std::bitset<bits> triples_;
};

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
    return explicitDatesOf(detail::toUnicode(text), calendar);
}

std::optional<DateInterval> explicitTime(std::string_view text, SearchTime anchor,
                                         const SearchCalendar& calendar) {
    return explicitTimeOf(detail::toUnicode(text), anchor, calendar);
}

SearchTime atHour(int hour, SearchTime day, const SearchCalendar& calendar) {
    return calendar.dateBySettingTime(hour, 0, 0, day).value_or(day);
}

namespace {

DateInterval windowOf(std::span<const std::string_view> tokens, std::span<const SearchTime> dates,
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

}  // namespace

DateInterval timeWindow(std::span<const std::string_view> tokens, std::span<const SearchTime> dates,
                        SearchTime now, const SearchCalendar& calendar) {
    // Where the calendar cannot reach a date (near the ends of the time range)
    // one bound falls back alone and could land before the other: such a
    // window is empty, never backwards.
    DateInterval window = windowOf(tokens, dates, now, calendar);
    window.end = std::max(window.start, window.end);
    return window;
}

EventQuery parse(std::string_view text, std::span<const SearchCamera> cameras, SearchTime now,
                 const SearchCalendar& calendar) {
    EventQuery query;
    const PhraseText normalized(normalize(text));
    std::string cameraFree = normalized.text();

    std::vector<std::string_view> own;
    std::vector<std::pair<std::string_view, std::size_t>> kept;  // alias, character count
    for (const SearchCamera& camera : cameras) {
        const std::string name = normalize(camera.name);
        kept.clear();
        for (const std::string_view alias : aliasesOf(name, own)) {
            if (!alias.empty() && normalized.contains(alias)) kept.push_back({alias, 0});
        }
        if (kept.size() > 1) {
            for (auto& [alias, length] : kept) length = characterCount(alias);
            std::stable_sort(kept.begin(), kept.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
        }
        for (const auto& [alias, length] : kept) detail::removePhrase(cameraFree, alias);
        if (!kept.empty()) query.cameras.push_back(camera.id);
    }
    PhraseText working(std::move(cameraFree));

    for (const KindRow& row : kindSynonyms) {
        const bool named = std::any_of(row.words.begin(), row.words.end(),
                                       [&](std::string_view word) { return working.contains(word); });
        if (named) query.kinds.push_back(row.kind);
    }

    PhraseText timeText(working.text());
    timeText.remove("night vision");
    std::vector<std::string_view> tokens;
    for (const PhraseRow& row : timePhrases) {
        const bool named = std::any_of(row.synonyms.begin(), row.synonyms.end(),
                                       [&](std::string_view word) { return timeText.contains(word); });
        if (named) tokens.push_back(row.canonical);
    }

    const icu::UnicodeString typed = detail::toUnicode(text);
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
            if (!working.contains(synonym)) continue;
            if (!holds(appearance, row.canonical)) appearance.push_back(row.canonical);
            working.remove(synonym);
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

namespace zt::detail {

void removePhrase(std::string& working, std::string_view phrase) {
    QueryRules::removePhraseMarking(working, phrase, nullptr);
}

}  // namespace zt::detail
