// Anything typed into the search field: the parser gives an interval that does
// not run backwards, only kinds the rules produce (each once, in table order),
// only known cameras (each once, in input order), an appearance text made of
// canonical phrases, and the same query as a plain reading of the rules that
// pads and rescans the text at every step. The input's first line names the
// cameras, separated by '|'; the rest is the query.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ZTSearch/QueryRules.hpp"
#include "ZTSearch/QueryText.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

const zt::SearchCalendar& calendarFor(unsigned char selector) {
    static const zt::SearchCalendar zones[] = {
        zt::SearchCalendar("America/New_York"), zt::SearchCalendar("Europe/Madrid"),
        zt::SearchCalendar("Asia/Shanghai"), zt::SearchCalendar("America/Havana")};
    return zones[selector % 4];
}

std::string replaceAll(const std::string& text, const std::string& needle, const std::string& with) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
        out += text.substr(from, at - from) + with;
        from = at + needle.size();
    }
    return out + text.substr(from);
}

// Phrase removal as written: pad the text and the phrase with spaces.
std::string naiveRemoval(const std::string& text, const std::string& phrase) {
    if (phrase.empty()) return text;
    if (zt::QueryRules::containsHan(phrase)) return replaceAll(text, phrase, " ");
    return replaceAll(" " + text + " ", " " + phrase + " ", " ");
}

bool holds(const std::vector<std::string_view>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The rules read plainly: no byte-run filter, removal by padding and replacing.
zt::EventQuery plainParse(const std::string& text, const std::vector<zt::SearchCamera>& cameras,
                          zt::SearchTime now, const zt::SearchCalendar& calendar) {
    namespace rules = zt::QueryRules;
    zt::EventQuery query;
    const std::string normalized = rules::normalize(text);
    std::string working = normalized;
    for (const zt::SearchCamera& camera : cameras) {
        const std::string name = rules::normalize(camera.name);
        std::vector<std::string_view> aliases{name};
        for (const auto& group : rules::cameraGroups) {
            if (std::find(group.begin(), group.end(), name) != group.end()) {
                aliases.assign(group.begin(), group.end());
                break;
            }
        }
        std::vector<std::string_view> kept;
        for (const std::string_view alias : aliases) {
            if (!alias.empty() && rules::containsPhrase(alias, normalized)) kept.push_back(alias);
        }
        std::stable_sort(kept.begin(), kept.end(), [](std::string_view a, std::string_view b) {
            return rules::characterCount(a) > rules::characterCount(b);
        });
        for (const std::string_view alias : kept) working = naiveRemoval(working, std::string(alias));
        if (!kept.empty()) query.cameras.push_back(camera.id);
    }
    for (const auto& row : rules::kindSynonyms) {
        if (std::any_of(row.words.begin(), row.words.end(),
                        [&](std::string_view w) { return rules::containsPhrase(w, working); }))
            query.kinds.push_back(row.kind);
    }
    const std::string timeText = naiveRemoval(working, "night vision");
    std::vector<std::string_view> tokens;
    for (const auto& row : rules::timePhrases) {
        if (std::any_of(row.synonyms.begin(), row.synonyms.end(),
                        [&](std::string_view w) { return rules::containsPhrase(w, timeText); }))
            tokens.push_back(row.canonical);
    }
    const std::vector<zt::SearchTime> dates = rules::explicitDates(text, calendar);
    zt::SearchTime anchor = now;
    if (!dates.empty()) {
        anchor = dates.front();
    } else if (holds(tokens, "yesterday")) {
        anchor = calendar.addingDays(-1, now).value_or(now);
    }
    const auto interval =
        rules::explicitTime(text, anchor, calendar).value_or(rules::timeWindow(tokens, dates, now, calendar));
    query.start = interval.start;
    query.end = interval.end;
    std::vector<std::string_view> appearance;
    for (const auto& row : rules::appearancePhrases) {
        for (const std::string_view synonym : row.synonyms) {
            if (!rules::containsPhrase(synonym, working)) continue;
            if (!holds(appearance, row.canonical)) appearance.push_back(row.canonical);
            working = naiveRemoval(working, std::string(synonym));
        }
    }
    if (!std::all_of(appearance.begin(), appearance.end(), [](std::string_view p) {
            return std::find(rules::petWords.begin(), rules::petWords.end(), p) != rules::petWords.end();
        })) {
        for (const std::string_view phrase : appearance) {
            if (!query.visual.empty()) query.visual += ' ';
            query.visual += phrase;
        }
    }
    return query;
}

bool isCanonical(std::string_view phrase) {
    return std::any_of(zt::QueryRules::appearancePhrases.begin(), zt::QueryRules::appearancePhrases.end(),
                       [&](const auto& row) { return row.canonical == phrase; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string names = newline == std::string::npos ? std::string() : input.substr(0, newline);
    const std::string text = newline == std::string::npos ? input : input.substr(newline + 1);

    std::vector<zt::SearchCamera> cameras;
    for (std::size_t from = 0; !names.empty() && from <= names.size();) {
        const std::size_t bar = std::min(names.find('|', from), names.size());
        cameras.push_back({zt::UUID::random(), names.substr(from, bar - from)});
        from = bar + 1;
    }

    // Around 2025-03-09 15:00 UTC, so DST changes come into play, or near either
    // end of the time range, where the calendar gives no dates.
    const std::int64_t bases[] = {1741532400, 9'199'900'000, -9'199'900'000};
    const auto base = zt::SearchTime(std::chrono::seconds(bases[size > 2 ? data[2] % 3 : 0]));
    const auto now = base + std::chrono::hours(size > 0 ? data[0] % 97 : 0) - std::chrono::hours(48);
    const zt::SearchCalendar& calendar = calendarFor(size > 1 ? data[1] : 0);
    const zt::EventQuery query = zt::QueryRules::parse(text, cameras, now, calendar);

    check(query.start <= query.end);
    check(query == plainParse(text, cameras, now, calendar));
    std::size_t previous = 0;
    for (std::size_t i = 0; i < query.kinds.size(); ++i) {
        check(query.kinds[i] != zt::SearchKind::vehicleDeparture);
        const auto index = static_cast<std::size_t>(query.kinds[i]);
        check(i == 0 || index > previous);
        previous = index;
    }
    std::size_t next = 0;
    for (const zt::UUID& id : query.cameras) {
        while (next < cameras.size() && cameras[next].id != id) ++next;
        check(next < cameras.size());
        ++next;
    }

    // The visual text splits back into canonical phrases: greedily, longest first.
    std::string_view rest = query.visual;
    while (!rest.empty()) {
        bool matched = false;
        for (std::size_t cut = rest.size(); cut > 0; --cut) {
            if (cut < rest.size() && rest[cut] != ' ') continue;
            if (!isCanonical(rest.substr(0, cut))) continue;
            rest.remove_prefix(std::min(cut + 1, rest.size()));
            matched = true;
            break;
        }
        check(matched);
    }

    const std::string normalized = zt::QueryRules::normalize(text);
    check(normalized.find("  ") == std::string::npos);
    check(normalized.empty() || (normalized.front() != ' ' && normalized.back() != ' '));
    check(zt::QueryRules::normalize(normalized) == normalized);

    // Character boundaries of raw bytes (broken UTF-8 included) cut the text
    // in order, and a prefix of them is a prefix of the text.
    const std::size_t characters = zt::QueryRules::characterCount(input);
    check(characters <= input.size());
    const std::string_view prefix = zt::detail::prefixCharacters(input, characters / 2);
    check(std::string_view(input).substr(0, prefix.size()) == prefix);
    check(zt::QueryRules::characterCount(prefix) == characters / 2);

    // Removal of a word run of the text itself, and of a Han character from it.
    const std::size_t space = normalized.find(' ', normalized.size() / 3);
    for (const std::string& phrase :
         {normalized.substr(0, space), normalized.substr(normalized.size() / 2), normalized.substr(0, 3)}) {
        std::string removed = normalized;
        zt::detail::removePhrase(removed, phrase);
        check(removed == naiveRemoval(normalized, phrase));
    }
    return 0;
}
