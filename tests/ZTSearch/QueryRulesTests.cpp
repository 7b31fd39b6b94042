// The search vocabulary and the text helpers every query producer shares.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ZTSearch/QueryRules.hpp"
#include "ZTSearch/QueryText.hpp"

namespace zt {
namespace {

using QueryRules::containsHan;
using QueryRules::containsPhrase;
using QueryRules::editDistance;
using QueryRules::normalize;

// Checks the search kinds, the equality of queries, the phrase tables and the text helpers that
// work on them. The parts lean on one another: normalize reduces text to lower-case words split by
// single spaces, the tables must already be in that form, and containsPhrase and removePhrase then
// compare characters exactly. Table order is checked too, because a short phrase can sit inside a
// longer one. The tests share no state and can run in any order.
TEST(SearchKindTest, RawValuesAreExactAndCaseSensitive) {
    ASSERT_EQ(allSearchKinds.size(), 5u);
    for (const SearchKind kind : allSearchKinds) EXPECT_EQ(searchKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(SearchKind::vehicleDeparture), "vehicleDeparture");
    EXPECT_EQ(searchKindFromRawValue("vehicleDeparture"), SearchKind::vehicleDeparture);
    // The lookup neither folds case nor trims, so a near miss yields no kind rather than a guess.
    EXPECT_FALSE(searchKindFromRawValue("Person"));
    EXPECT_FALSE(searchKindFromRawValue(" person"));
    EXPECT_FALSE(searchKindFromRawValue(""));
}

TEST(EventQueryTest, EqualityComparesKindsInOrder) {
    const EventQuery a{{SearchKind::person, SearchKind::pet}, {}, {}, {}, ""};
    EventQuery b = a;
    EXPECT_EQ(a, b);
    b.kinds = {SearchKind::pet, SearchKind::person};
    EXPECT_NE(a, b);
    // A repeated kind counts as a difference: the list is compared as a sequence, not as a set.
    b.kinds = {SearchKind::person, SearchKind::pet, SearchKind::pet};
    EXPECT_NE(a, b);
}

TEST(EventQueryTest, EqualityComparesEveryField) {
    const UUID one = UUID::random();
    const UUID two = UUID::random();
    const SearchTime t0{};
    const SearchTime t1 = t0 + std::chrono::seconds(1);
    const EventQuery a{{SearchKind::vehicle}, {one, two}, t0, t1, "red"};
    EXPECT_EQ(a, (EventQuery{{SearchKind::vehicle}, {one, two}, t0, t1, "red"}));
    // Each row departs from a in one field, so an equality that skipped that field would fail on
    // its row. The {two, one} row shows that camera order matters, and "Red" that the text is
    // compared with its case.
    const EventQuery different[] = {
        {{}, {one, two}, t0, t1, "red"},
        {{SearchKind::vehicle}, {two, one}, t0, t1, "red"},
        {{SearchKind::vehicle}, {one}, t0, t1, "red"},
        {{SearchKind::vehicle}, {one, two}, t1, t1, "red"},
        {{SearchKind::vehicle}, {one, two}, t0, t0, "red"},
        {{SearchKind::vehicle}, {one, two}, t0, t1, "Red"},
        {{SearchKind::vehicle}, {one, two}, t0, t1, ""},
    };
    for (const EventQuery& b : different) EXPECT_NE(a, b);
}

// Phrases are compared without normalising them again, so each must already be
// in normal form; Han phrases are the ones matched as substrings.
TEST(QueryVocabularyTest, EveryPhraseIsStoredNormalised) {
    std::vector<std::string_view> all;
    for (const auto& row : QueryRules::kindSynonyms)
        all.insert(all.end(), row.words.begin(), row.words.end());
    for (const auto& row : QueryRules::timePhrases) {
        all.push_back(row.canonical);
        all.insert(all.end(), row.synonyms.begin(), row.synonyms.end());
    }
    for (const auto& group : QueryRules::cameraGroups) all.insert(all.end(), group.begin(), group.end());
    for (const auto& row : QueryRules::appearancePhrases) {
        all.push_back(row.canonical);
        all.insert(all.end(), row.synonyms.begin(), row.synonyms.end());
    }
    // One term per table: 79 kind words, 7 time phrases with 37 synonyms, 31 camera words, 34
    // appearance phrases with 145 synonyms, 333 in all. Adding or removing a phrase means changing
    // its term here.
    EXPECT_EQ(all.size(), 79u + (7u + 37u) + 31u + (34u + 145u));
    // A phrase stored as "red-shirt" would come back as "red shirt" and fail; left in the table,
    // it could never match normalised text.
    for (const std::string_view phrase : all) EXPECT_EQ(normalize(phrase), phrase) << phrase;
}

TEST(QueryVocabularyTest, RowsStandInTheirOrder) {
    ASSERT_EQ(QueryRules::kindSynonyms.size(), 4u);
    EXPECT_EQ(QueryRules::kindSynonyms[0].kind, SearchKind::person);
    EXPECT_EQ(QueryRules::kindSynonyms[3].kind, SearchKind::pet);
    EXPECT_EQ(QueryRules::kindSynonyms[1].words.back(), "车");
    EXPECT_EQ(QueryRules::timePhrases[0].canonical, "last night");
    EXPECT_EQ(QueryRules::timePhrases[6].canonical, "week");
    EXPECT_EQ(QueryRules::cameraGroups[3][0], "garage");
    // Longer phrases come before the shorter ones they contain.
    const auto indexOf = [](std::string_view canonical) {
        for (std::size_t i = 0; i < QueryRules::appearancePhrases.size(); ++i) {
            if (QueryRules::appearancePhrases[i].canonical == canonical) return i;
        }
        // An absent phrase sorts after every row, so the checks below fail when their left-hand
        // phrase is missing.
        return SIZE_MAX;
    };
    // Taking "red" out of "red shirt" first would leave only "shirt", and the longer phrase could
    // no longer be found.
    EXPECT_LT(indexOf("red shirt"), indexOf("red"));
    EXPECT_LT(indexOf("fire truck"), indexOf("truck"));
    EXPECT_LT(indexOf("dark street"), indexOf("street"));
    EXPECT_LT(indexOf("red"), indexOf("truck"));
    // Pins the row number that the synonym check below uses as an index.
    EXPECT_EQ(indexOf("fire"), 21u);
    const auto& fire = QueryRules::appearancePhrases[21].synonyms;
    EXPECT_EQ(std::vector<std::string_view>(fire.begin(), fire.end()),
              (std::vector<std::string_view>{"flames", "llamas", "火焰"}));
    EXPECT_EQ(QueryRules::petWords, (std::array<std::string_view, 2>{"dog", "cat"}));
}

// Both members are C strings, so a case here cannot hold a NUL byte; the next test builds that
// input with an explicit length.
struct NormalizeCase {
    const char* input;
    const char* expected;
};

TEST(QueryRulesNormalizeTest, FoldsSplitsAndJoins) {
    const NormalizeCase cases[] = {
        {"  Front-Door!! ", "front door"},
        {"PEATÓN, calle", "peaton calle"},
        {"", ""},
        {"!!!", ""},
        {"mañana", "manana"},
        {"CAMIÓN   rojo\t\n", "camion rojo"},
        // Full-width ASCII forms and the ideographic space.
        {"ＰＥＲＳＯＮ！ｃａｒ", "person car"},
        {"前门\u3000有人", "前门 有人"},
        {"２０２５", "2025"},
        // Decomposed accents and stacked combining marks go.
        {"pe\u0301ato\u0301n", "peaton"},
        {"c\u0301\u0302\u0303\u0304ar", "car"},
        // Not NFKC: superscripts and circled digits are digits of their own.
        {"x²", "x²"},
        {"①", "①"},
        // Full case folding: ß becomes ss, İ loses its dot, ligatures split.
        {"Straße", "strasse"},
        {"İstanbul", "istanbul"},
        {"ﬁre", "fire"},
        {"ΣΊΣΥΦΟΣ", "σισυφοσ"},
        // Hangul stays composed.
        {"한국", "한국"},
        // Punctuation and symbols of any script split; emoji are symbols.
        {"红衣，人。", "红衣 人"},
        {"dog🐶cat", "dog cat"},
        {"a_b", "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize(c.input), c.expected) << c.input;
}

TEST(QueryRulesNormalizeTest, ControlsAndBrokenTextOnlySplit) {
    // The length 10 is 3 + 1 + 6 and keeps the NUL; without it the string would end after "car".
    EXPECT_EQ(normalize(std::string("car\0person", 10)), "car person");
    EXPECT_EQ(normalize("car\xff\xfe"
                        "person"),
              "car person");
    // The first two bytes of a three-byte character act as a separator and do not swallow the "d"
    // after them. The literal is split because "d" is a hex digit and would otherwise extend the
    // \x89 escape.
    EXPECT_EQ(normalize("\xe5\x89"
                        "dog"),
              "dog");
    // Direction controls split words like spaces do, and the run of control, space, control
    // between the words still gives one space.
    EXPECT_EQ(normalize("\u202Ecar\u202C \u200Fdog\u2066"), "car dog");
    EXPECT_EQ(normalize("\xed\xa0\x80x"), "x");  // an encoded surrogate
}

TEST(QueryRulesContainsHanTest, OnlyTheUnifiedAndExtensionARange) {
    EXPECT_TRUE(containsHan("夜视"));
    // U+3400 and U+9FFF are the first and last accepted characters; U+33FF and U+A000 below lie
    // just outside them.
    EXPECT_TRUE(containsHan("a\u3400"));
    EXPECT_TRUE(containsHan("\u9FFF"));
    EXPECT_FALSE(containsHan("\U00020000"));
    EXPECT_FALSE(containsHan("\u33FF\uA000"));
    EXPECT_FALSE(containsHan("abc"));
    EXPECT_FALSE(containsHan("한국"));
    EXPECT_FALSE(containsHan("\xe5\x89"));
    EXPECT_FALSE(containsHan(""));
}

TEST(QueryRulesContainsPhraseTest, WordBoundariesOrHanSubstrings) {
    EXPECT_FALSE(containsPhrase("car", "scary cat"));
    EXPECT_TRUE(containsPhrase("car", "red car"));
    EXPECT_TRUE(containsPhrase("car", "car park"));
    EXPECT_FALSE(containsPhrase("car", "cars"));
    // The first "car" fails on its left side, inside "scar", and the second on its right, where a
    // digit counts as part of the word.
    EXPECT_FALSE(containsPhrase("car", "scar car2"));
    // The search must go on after a rejected hit: offset 1 is inside "scar", offset 5 is a whole
    // word.
    EXPECT_TRUE(containsPhrase("car", "scar car"));
    EXPECT_TRUE(containsPhrase("front door", "front door cam"));
    // Spaces are compared literally, so the text has to be normalised before it gets here.
    EXPECT_FALSE(containsPhrase("front door", "front  door"));
    EXPECT_TRUE(containsPhrase("人", "有人"));
    // One Han character is enough to make the whole phrase a substring match, even with a Latin
    // letter in it.
    EXPECT_TRUE(containsPhrase("红色t恤", "穿红色t恤的人"));
    EXPECT_FALSE(containsPhrase("", "any text"));
    EXPECT_FALSE(containsPhrase("", ""));
    EXPECT_FALSE(containsPhrase("car", ""));
}

// Each occurrence becomes one space, left to right; the space after one
// occurrence is not also the space before the next.
TEST(QueryRulesRemovePhraseTest, WholeWordsOrHanSubstrings) {
    // Word phrases behave as if the text had a space at both ends, which is why even "cars" comes
    // back padded. In " car car car " the first match uses up the space before the second "car",
    // so that one survives and the third is removed, leaving " car ". Han phrases need no spaces,
    // so nothing is padded.
    const struct {
        const char* text;
        const char* phrase;
        const char* expected;
    } cases[] = {
        {"red car", "red", " car "},
        {"red car red", "red", " car "},
        {"car car", "car", " car "},
        {"car car car", "car", " car "},
        {"scary car", "car", " scary "},
        {"cars", "car", " cars "},
        {"red shirt red", "red shirt", " red "},
        {"红衣人", "红衣", " 人"},
        {"红衣红衣", "红衣", "  "},
        {"x", "", "x"},
    };
    for (const auto& c : cases) {
        std::string working = c.text;
        detail::removePhrase(working, c.phrase);
        EXPECT_EQ(working, c.expected) << c.text << " - " << c.phrase;
    }
}

TEST(QueryRulesEditDistanceTest, CountsUserPerceivedCharacters) {
    EXPECT_EQ(editDistance("garage", "garaje"), 1u);
    EXPECT_EQ(editDistance("", "abc"), 3u);
    EXPECT_EQ(editDistance("abc", ""), 3u);
    EXPECT_EQ(editDistance("", ""), 0u);
    EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
    // Each of these characters takes three bytes in UTF-8, yet replacing one costs a single edit.
    EXPECT_EQ(editDistance("车库", "车道"), 1u);
    // A family emoji (ZWJ sequence), a flag and a skin-tone modifier are one character each.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string flag = "\U0001F1EA\U0001F1F8";
    const std::string wave = "\U0001F44B\U0001F3FD";
    // Nine code points (5 + 2 + 2) count as three characters.
    EXPECT_EQ(QueryRules::characterCount(family + flag + wave), 3u);
    EXPECT_EQ(editDistance(family, flag), 1u);
    EXPECT_EQ(editDistance("a" + family + "b", "ab"), 1u);
    EXPECT_EQ(editDistance(wave, "\U0001F44B"), 1u);
    // The accent is not split off or normalised away: the accented letter is one character that
    // differs from "e".
    EXPECT_EQ(editDistance("e\u0301", "e"), 1u);
    // A carriage return followed by a line feed is one character, so the count is 3 and not 4.
    EXPECT_EQ(QueryRules::characterCount("a\r\nb"), 3u);
}

}  // namespace
}  // namespace zt
