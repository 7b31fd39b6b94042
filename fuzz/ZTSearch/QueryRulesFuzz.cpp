// Anything typed into the search field: the parser gives an interval that does
// not run backwards, only kinds the rules produce (each once, in table order),
// only known cameras (each once, in input order), and an appearance text made
// of canonical phrases. The input's first line names the cameras, separated by
// '|'; the rest is the query.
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

    // 2025-03-09 15:00 UTC give or take a few days, so DST changes come into play.
    const auto now = zt::SearchTime(std::chrono::seconds(1741532400)) +
                     std::chrono::hours(size > 0 ? data[0] % 97 : 0) - std::chrono::hours(48);
    const zt::SearchCalendar& calendar = calendarFor(size > 1 ? data[1] : 0);
    const zt::EventQuery query = zt::QueryRules::parse(text, cameras, now, calendar);

    check(query.start <= query.end);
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
