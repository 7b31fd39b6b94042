/*
 * Lets a language model turn a search sentence into fields and lays them over a base query from
 * the caller. interpret opens a session, sends the prompt together with the schema and hands the
 * answer to merge. merge replaces a part of the base only when the answer holds something usable
 * for it, so an empty or unknown field changes nothing. Camera names are matched against the known
 * cameras, and the time phrase is read by QueryRules.
 */
#include "ZTSearch/GuidedQuery.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ZTFoundation/TextUtil.hpp"
#include "ZTSearch/QueryRules.hpp"
#include "ZTSearch/QueryText.hpp"

namespace zt::GuidedQuery {

namespace {

constexpr std::size_t appearanceLimit = 180;

GenerationSchema buildSchema() {
    nlohmann::ordered_json kind = {{"title", "Kind"}, {"type", "string"}, {"enum", allowedKinds}};
    nlohmann::ordered_json properties;
    properties["kinds"] = {{"description", "Detected object kinds. Empty when unspecified."},
                           {"type", "array"},
                           {"items", kind}};
    properties["cameras"] = {{"description", "Names of cameras the user requests. Empty when unspecified."},
                             {"type", "array"},
                             {"items", {{"type", "string"}}}};
    properties["time"] = {
        {"description",
         "Only if explicitly specified: today, yesterday, last night, morning, afternoon, evening, week, or "
         "one "
         "or two dates in YYYY-MM-DD format. Include an explicit time in 24-hour HH:mm form. Use English for "
         "relative phrases."},
        {"type", "string"}};
    properties["appearance"] = {
        {"description",
         "A short description in English of visible appearance, including relevant nouns, colors, clothing "
         "or "
         "vehicle type. Empty for a request without appearance. Omit time and camera names."},
        {"type", "string"}};
    // "time" is left out of the required fields, so the model may omit it; merge reads it as
    // optional for that reason.
    nlohmann::ordered_json root = {{"title", "GuidedFields"},
                                   {"type", "object"},
                                   {"properties", properties},
                                   {"required", {"kinds", "cameras", "appearance"}},
                                   {"additionalProperties", false}};
    return {"GuidedFields", std::move(root)};
}

// Words that are no known kind are dropped. If none remains, the empty result makes merge keep the
// kinds of the base.
std::vector<SearchKind> mergedKinds(const std::vector<std::string>& generated) {
    std::vector<SearchKind> kinds;
    for (const std::string& value : generated) {
        if (const auto kind = searchKindFromRawValue(text::toLower(value))) kinds.push_back(*kind);
    }
    return kinds;
}

bool sameGroup(std::string_view a, std::string_view b) {
    return std::any_of(QueryRules::cameraGroups.begin(), QueryRules::cameraGroups.end(),
                       [&](const auto& group) {
                           return std::find(group.begin(), group.end(), a) != group.end() &&
                                  std::find(group.begin(), group.end(), b) != group.end();
                       });
}

struct KnownCamera {
    UUID id;
    std::string name;  // normalised
    std::size_t length;
};

// Accepts a phrase contained either way round, a shared name group, or a small spelling
// difference. Both names must already be normalised.
bool isCandidate(const std::string& generated, std::size_t generatedLength, const KnownCamera& camera) {
    if (QueryRules::containsPhrase(generated, camera.name)) return true;
    if (QueryRules::containsPhrase(camera.name, generated)) return true;
    if (sameGroup(camera.name, generated)) return true;
    // In a name under 4 characters a single edit changes too much to be a spelling slip. From 4 to
    // 9 characters one edit is allowed, from 10 on two.
    if (generatedLength < 4) return false;
    const std::size_t limit = generatedLength <= 9 ? 1 : 2;
    // The distance is at least the difference in length.
    const std::size_t gap =
        generatedLength > camera.length ? generatedLength - camera.length : camera.length - generatedLength;
    // The cheap length test spares the edit distance: "kitchen" and "yard" differ by 3 in length,
    // above the limit of 1. "garge" and "garage" differ by one letter and match.
    return gap <= limit && QueryRules::editDistance(generated, camera.name) <= limit;
}

// Each generated name adds at most one camera: an exact match, or else the only candidate. Names
// that fit none or several add nothing.
std::vector<UUID> mergedCameras(const std::vector<std::string>& generated,
                                const std::vector<SearchCamera>& cameras) {
    std::vector<KnownCamera> known;
    known.reserve(cameras.size());
    for (const SearchCamera& camera : cameras) {
        std::string name = QueryRules::normalize(camera.name);
        // Counted before the name is moved into the list.
        const std::size_t length = QueryRules::characterCount(name);
        known.push_back({camera.id, std::move(name), length});
    }
    std::vector<UUID> ids;
    if (known.empty()) return ids;
    for (const std::string& raw : generated) {
        const std::string name = QueryRules::normalize(raw);
        if (name.empty()) continue;
        // Exact names go first, since with the cameras "door" and "front door" the text "door"
        // would otherwise fit both and be dropped as ambiguous.
        const auto exact =
            std::find_if(known.begin(), known.end(), [&](const KnownCamera& k) { return k.name == name; });
        if (exact != known.end()) {
            ids.push_back(exact->id);
            continue;
        }
        const std::size_t length = QueryRules::characterCount(name);
        const KnownCamera* only = nullptr;
        bool ambiguous = false;
        for (const KnownCamera& camera : known) {
            if (!isCandidate(name, length, camera)) continue;
            // A second candidate settles it: "door" with only "front door" and "back door" known
            // picks neither.
            if (only) {
                ambiguous = true;
                break;
            }
            only = &camera;
        }
        if (only && !ambiguous) ids.push_back(only->id);
    }
    return ids;
}

}  // namespace

const std::optional<GenerationSchema>& schema() {
    // Built on the first call and then shared; the language makes this initialisation thread-safe.
    // A failed build is remembered as no value and not tried again.
    static const std::optional<GenerationSchema> shared = []() -> std::optional<GenerationSchema> {
        try {
            return buildSchema();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }();
    return shared;
}

std::string prompt(std::string_view text, const std::vector<SearchCamera>& cameras, SearchTime now,
                   const SearchCalendar& calendar) {
    std::string names;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (i > 0) names += ", ";
        names += cameras[i].name;
    }
    // Should the calendar give no day, a default one keeps the line well formed.
    const auto day = calendar.day(now).value_or(SearchCalendar::Day{});
    std::string out = "Known cameras: " + names + "\n";
    out += fmt::format("Local calendar date: {:04d}-{:02d}-{:02d}\n", day.year, day.month, day.day);
    out += "Query: ";
    out += text;
    return out;
}

bool isAvailable() {
    return isAvailable(*LanguageModel::systemDefault());
}

bool isAvailable(const LanguageModel& model) {
    return model.isAvailable();
}

// The arguments are taken by value because a coroutine may be suspended after the caller's own
// objects are gone.
asio::awaitable<EventQuery> interpret(std::string text, std::vector<SearchCamera> cameras, EventQuery base,
                                      SearchTime now, SearchCalendar calendar) {
    co_return co_await interpret(LanguageModel::systemDefault(), std::move(text), std::move(cameras),
                                 std::move(base), now, std::move(calendar));
}

asio::awaitable<EventQuery> interpret(std::shared_ptr<LanguageModel> model, std::string text,
                                      std::vector<SearchCamera> cameras, EventQuery base, SearchTime now,
                                      SearchCalendar calendar) {
    std::unique_ptr<LanguageModelSession> session = model->makeSession(std::string(instructions));
    std::string request = prompt(text, cameras, now, calendar);
    const std::optional<GenerationSchema>& fields = schema();
    // Without a schema the model is not asked and the base comes back unchanged.
    if (!fields) co_return base;
    // A failure of the request is not caught here and reaches whoever awaits the result.
    const GeneratedContent content = co_await session->respond(std::move(request), *fields, true);
    co_return merge(content, base, cameras, now, calendar);
}

EventQuery merge(const GeneratedContent& content, const EventQuery& base,
                 const std::vector<SearchCamera>& cameras, SearchTime now, const SearchCalendar& calendar) {
    EventQuery merged = base;

    std::vector<SearchKind> kinds = mergedKinds(content.stringArray("kinds"));
    if (!kinds.empty()) merged.kinds = std::move(kinds);

    std::vector<UUID> ids = mergedCameras(content.stringArray("cameras"), cameras);
    if (!ids.empty()) merged.cameras = std::move(ids);

    if (const auto time = content.optionalString("time"); time && !time->empty()) {
        const EventQuery timed = QueryRules::parse(*time, {}, now, calendar);
        // Parsing an empty text with the same now gives the default range to compare with. If the
        // phrase yields that same range, it is taken as not understood and the base keeps its
        // range. A phrase that names exactly the default range therefore changes nothing either.
        const EventQuery plain = QueryRules::parse("", {}, now, calendar);
        if (timed.start != plain.start || timed.end != plain.end) {
            merged.start = timed.start;
            merged.end = timed.end;
        }
    }

    const std::string appearance = content.string("appearance");
    // The view points into appearance, so the kept text is copied into a string of its own.
    const std::string_view trimmed = text::trimWhitespaceAndNewlines(appearance);
    if (!trimmed.empty()) merged.visual = std::string(detail::prefixCharacters(trimmed, appearanceLimit));

    return merged;
}

}  // namespace zt::GuidedQuery
