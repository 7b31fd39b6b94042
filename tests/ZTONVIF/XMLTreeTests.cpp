#include "ZTONVIF/XMLTree.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zt {
namespace {

XMLTree parsed(std::string_view text) {
    auto tree = XMLTree::parse(text);
    EXPECT_TRUE(tree.has_value()) << text;
    return tree.value_or(XMLTree{});
}

TEST(XMLTreeTest, QueriesFollowDocumentOrderAndBacktrack) {
    struct Case {
        const char* xml;
        std::vector<std::string_view> path;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"<a><b>x</b><b>y</b></a>", {"b"}, "x"},
        {"<a><b><c/></b><b><d>t</d></b></a>", {"b", "d"}, "t"},
        {"<a><x><b><d>1</d></b></x></a>", {"b", "d"}, "1"},
        {"<r><n><n>v</n></n></r>", {"n"}, ""},
        {"<a><b>x</b></a>", {"a"}, std::nullopt},
        {"<a><b>x</b></a>", {}, ""},
        {"<s:Envelope xmlns:s='u'><s:Header><w:RelatesTo xmlns:w='v'> id "
         "</w:RelatesTo></s:Header></s:Envelope>",
         {"Header", "RelatesTo"},
         "id"},
        {"<a><b>\xC2\xA0 padded\xE2\x80\x83\n</b></a>", {"b"}, "padded"},
    };
    for (const auto& c : cases) {
        XMLTree tree = parsed(c.xml);
        EXPECT_EQ(tree.textAt(std::span<const std::string_view>(c.path)), c.text) << c.xml;
    }
}

TEST(XMLTreeTest, DescendantsAreInPreOrderAndExcludeTheElementItself) {
    XMLTree tree = parsed("<r><n>1<n>2</n></n><m><n>3</n></m></r>");
    auto found = tree.descendants("n");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]->text, "1");
    EXPECT_EQ(found[1]->text, "2");
    EXPECT_EQ(found[2]->text, "3");
    EXPECT_TRUE(tree.descendants("r").empty());
    EXPECT_EQ(tree.childrenNamed("n").size(), 1u);
}

TEST(XMLTreeTest, TextJoinsDirectRunsUntrimmedAndDropsCDATAAndComments) {
    XMLTree a = parsed("<a> t <b/> u </a>");
    EXPECT_EQ(a.text, " t  u ");
    EXPECT_EQ(a.textAt({}), "t  u");
    XMLTree c = parsed("<a>x<![CDATA[hidden]]>y<!-- note --><?pi data?>z</a>");
    EXPECT_EQ(c.text, "xyz");
    XMLTree entities = parsed("<a>&lt;&amp;&#65;</a>");
    EXPECT_EQ(entities.text, "<&A");
}

TEST(XMLTreeTest, NamespacesResolveFromDeclarationsInScope) {
    XMLTree prefixed =
        parsed("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body/></s:Envelope>");
    XMLTree defaulted =
        parsed("<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Body/></Envelope>");
    EXPECT_EQ(prefixed.name, "Envelope");
    EXPECT_EQ(defaulted.name, "Envelope");
    EXPECT_EQ(prefixed.namespaceURI, "http://www.w3.org/2003/05/soap-envelope");
    EXPECT_EQ(defaulted.namespaceURI, prefixed.namespaceURI);
    EXPECT_EQ(prefixed.children.at(0).namespaceURI, prefixed.namespaceURI);
    EXPECT_TRUE(prefixed.attributes.empty());

    // Cameras send prefixes they never declare: the element is kept, without a namespace.
    XMLTree sloppy =
        parsed("<SOAP-ENV:Envelope><SOAP-ENV:Body><tt:Uri>u</tt:Uri></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    EXPECT_EQ(sloppy.name, "Envelope");
    EXPECT_FALSE(sloppy.namespaceURI.has_value());
    EXPECT_EQ(sloppy.textAt({"Body", "Uri"}), "u");

    XMLTree inner = parsed("<a xmlns:p='one'><p:b xmlns:p='two'/><p:c/><d xmlns=''/></a>");
    EXPECT_EQ(inner.children.at(0).namespaceURI, "two");
    EXPECT_EQ(inner.children.at(1).namespaceURI, "one");
    EXPECT_FALSE(inner.children.at(2).namespaceURI.has_value());

    XMLTree attrs = parsed("<p token=\"Profile_1\" fixed='true'/>");
    EXPECT_EQ(attrs.attributes.at("token"), "Profile_1");
    EXPECT_EQ(attrs.attributes.at("fixed"), "true");
}

TEST(XMLTreeTest, LocalNameIsTheLastPieceBetweenColons) {
    EXPECT_EQ(parsed("<a:b:c/>").name, "c");
    EXPECT_EQ(parsed("<x:/>").name, "x");
}

TEST(XMLTreeTest, EqualityComparesWholeSubtrees) {
    EXPECT_EQ(parsed("<a k='v'><b>t</b></a>"), parsed("<a k=\"v\"><b>t</b></a>"));
    EXPECT_NE(parsed("<a><b>t</b></a>"), parsed("<a><b>u</b></a>"));
    XMLTree copy = parsed("<a><b><c>deep</c></b></a>");
    XMLTree other = copy;
    other.children[0].children[0].text = "changed";
    EXPECT_NE(copy, other);
}

TEST(XMLTreeTest, AttributesAreInNameOrderAndHandEditsStayWithTheCopyEdited) {
    const XMLTree parsedTree = parsed("<p z='1' a='2' m:k='3' xmlns:m='u'/>");
    std::vector<std::string_view> names;
    for (const auto& [name, value] : parsedTree.attributes) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"a", "m:k", "z"}));
    EXPECT_FALSE(parsedTree.attributes.contains("xmlns:m"));

    // A copy shares the parsed attributes until it is edited; the tree keeps its own.
    XMLTree edited = parsedTree;
    EXPECT_EQ(edited, parsedTree);
    edited.attributes.insert_or_assign("a", "changed");
    edited.attributes.insert_or_assign("b", "new");
    EXPECT_EQ(parsedTree.attributes.at("a"), "2");
    EXPECT_FALSE(parsedTree.attributes.contains("b"));
    EXPECT_EQ(parsedTree.attributes.size(), 3u);
    EXPECT_EQ(edited.attributes.at("a"), "changed");
    EXPECT_EQ(edited.attributes.at("b"), "new");
    EXPECT_NE(edited, parsedTree);

    // Built by hand: in name order too, and a copy is a copy.
    XMLTree byHand;
    byHand.name = "p";
    for (const auto& [name, value] : {std::pair{"z", "1"}, std::pair{"m:k", "3"}, std::pair{"a", "2"}})
        byHand.attributes.insert_or_assign(name, value);
    EXPECT_EQ(byHand.attributes, parsedTree.attributes);
    XMLAttributes kept = byHand.attributes;
    byHand.attributes.insert_or_assign("z", "9");
    byHand.attributes = XMLAttributes(byHand.attributes);
    EXPECT_EQ(kept.at("z"), "1");
    EXPECT_EQ(byHand.attributes.at("z"), "9");
    EXPECT_THROW(kept.at("missing"), std::out_of_range);
}

TEST(XMLTreeTest, TheTreeDoesNotDependOnWhereTheReadsOfTheInputEnd) {
    // Expat is handed the input in pieces: names, attribute values, character references,
    // CDATA and text runs cut anywhere must come out as from one read.
    const std::string small =
        "<?xml version='1.0'?><s:Envelope xmlns:s='urn:s' xmlns='urn:d'><s:Body a='&lt;1&gt;' "
        "b=\"two\">pre <![CDATA[no]]> &#x41;&amp;<i:Item xmlns:i='urn:i' "
        "token='T'>\xC3\xA9t\xC3\xA9</i:Item> "
        "post</s:Body></s:Envelope>";
    // Larger than one read of parse itself, with a value and a text run across its ends.
    std::string large = "<r v='" + std::string(70'000, 'v') + "'>";
    for (int i = 0; i < 3000; ++i) large += "<c n='" + std::to_string(i) + "'>" + std::to_string(i) + "</c>";
    large += std::string(80'000, 't') + "</r>";

    struct Case {
        const std::string* text;
        std::vector<std::size_t> pieces;
    };
    const Case cases[] = {{&small, {1, 2, 7, 64}}, {&large, {7, 4096, 65536}}};
    for (const auto& [text, pieces] : cases) {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
        const auto whole = detail::parseXMLInPieces(bytes, bytes.size());
        ASSERT_TRUE(whole.has_value());
        for (const std::size_t piece : pieces) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(detail::parseXMLInPieces(bytes, piece), whole);
        }
        EXPECT_EQ(XMLTree::parse(*text), whole);
        // Cut short, or followed by a second document element, in any piece: nothing.
        const auto cut = bytes.first(bytes.size() - 3);
        EXPECT_FALSE(detail::parseXMLInPieces(cut, 7).has_value());
        const std::string twice = *text + "<r/>";
        EXPECT_FALSE(XMLTree::parse(twice).has_value());
    }
    const XMLTree tree = parsed(small);
    EXPECT_EQ(tree.textAt({"Body"}), "pre  A& post");
    EXPECT_EQ(tree.element({"Body"})->attributes.at("a"), "<1>");
    EXPECT_EQ(tree.element({"Item"})->namespaceURI, "urn:i");
    EXPECT_EQ(tree.textAt({"Item"}), "\xC3\xA9t\xC3\xA9");
    const XMLTree big = parsed(large);
    EXPECT_EQ(big.attributes.at("v").size(), 70'000u);
    ASSERT_EQ(big.children.size(), 3000u);
    EXPECT_EQ(big.children[2999].attributes.at("n"), "2999");
    EXPECT_EQ(big.children[2999].text, "2999");
    EXPECT_EQ(big.text, std::string(80'000, 't'));
}

TEST(XMLTreeTest, ACopiedSubtreeOutlivesItsTreeAndTheInput) {
    std::optional<XMLTree> kept;
    {
        std::string input =
            "<e:Envelope xmlns:e='urn:e'><e:Body><e:P token='T1'>  profile  "
            "<e:Q/></e:P></e:Body></e:Envelope>";
        auto tree = XMLTree::parse(input);
        ASSERT_TRUE(tree.has_value());
        kept = *tree->element({"P"});
        input.assign(input.size(), '#');
    }
    EXPECT_EQ(kept->name, "P");
    EXPECT_EQ(kept->namespaceURI, "urn:e");
    EXPECT_EQ(kept->attributes.at("token"), "T1");
    EXPECT_EQ(kept->text, "  profile  ");
    EXPECT_EQ(kept->textAt({}), "profile");
    ASSERT_EQ(kept->children.size(), 1u);
    EXPECT_EQ(kept->children[0].name, "Q");
}

TEST(XMLTreeTest, ManyChildrenAtEveryDepthKeepTheirParentsAndOrder) {
    // Enough elements at several depths that the children of one element are gathered
    // while those of its siblings and ancestors wait.
    std::string s = "<r>";
    for (int i = 0; i < 300; ++i) {
        s += "<c>" + std::to_string(i);
        for (int k = 0; k < i % 23; ++k) s += "<g>" + std::to_string(i) + "." + std::to_string(k) + "</g>";
        s += "</c>";
    }
    s += "</r>";
    XMLTree tree = parsed(s);
    ASSERT_EQ(tree.children.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        const XMLTree& c = tree.children[static_cast<std::size_t>(i)];
        EXPECT_EQ(c.text, std::to_string(i));
        ASSERT_EQ(c.children.size(), static_cast<std::size_t>(i % 23)) << i;
        for (int k = 0; k < i % 23; ++k)
            EXPECT_EQ(c.children[static_cast<std::size_t>(k)].text,
                      std::to_string(i) + "." + std::to_string(k));
    }
}

TEST(XMLTreeTest, TrimmedTextDecodesStrictly) {
    EXPECT_EQ(trimmedXMLText(" \t\u00a0\u2003x y\u3000\r\n"), "x y");
    // An overlong space, a lone surrogate and a truncated sequence are text, not white space.
    EXPECT_EQ(trimmedXMLText("\xC0\xA0x"), "\xC0\xA0x");
    EXPECT_EQ(trimmedXMLText("x\xE0\x80\xA0"), "x\xE0\x80\xA0");
    EXPECT_EQ(trimmedXMLText(" x\xED\xA0\x80 "), "x\xED\xA0\x80");
    EXPECT_EQ(trimmedXMLText(" x\xE2\x80"), "x\xE2\x80");
}

TEST(XMLTreeTest, RefusesInputThatIsNotAWellFormedDocument) {
    const std::string cases[] = {
        "",
        "   ",
        "<a><b></a>",
        "<s:Envelope xmlns:s='x'><s:Body><tds:GetSystemDateAndTimeResponse>",  // cut datagram
        "<a>\xC3\x28</a>",                                                     // broken UTF-8
        "<a>\xED\xA0\x80</a>",                                                 // UTF-16 surrogate in UTF-8
        "<a/><b/>",
        "text only",
        "<a>&undefined;</a>",
    };
    for (const auto& c : cases) EXPECT_FALSE(XMLTree::parse(c).has_value()) << c;
}

TEST(XMLTreeTest, RefusesEntityDeclarationsAndExternalEntities) {
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        laughs += "\">";
    }
    laughs += "]><lolz>&lol9;</lolz>";
    EXPECT_FALSE(XMLTree::parse(laughs).has_value());
    EXPECT_FALSE(
        XMLTree::parse("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>").has_value());
    EXPECT_FALSE(
        XMLTree::parse("<!DOCTYPE a [<!ENTITY % p SYSTEM \"http://127.0.0.1:1/x\"> %p;]><a/>").has_value());
    // A DOCTYPE without entities is harmless.
    EXPECT_TRUE(XMLTree::parse("<!DOCTYPE a><a/>").has_value());
}

TEST(XMLTreeTest, DepthIsLimited) {
    auto nested = [](std::size_t depth) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) s += "<e>";
        s += "x";
        for (std::size_t i = 0; i < depth; ++i) s += "</e>";
        return s;
    };
    auto deepest = XMLTree::parse(nested(XMLTree::maximumDepth));
    ASSERT_TRUE(deepest.has_value());
    EXPECT_EQ(deepest->descendants("e").size(), XMLTree::maximumDepth - 1);
    EXPECT_FALSE(XMLTree::parse(nested(XMLTree::maximumDepth + 1)).has_value());
    EXPECT_FALSE(XMLTree::parse(nested(100000)).has_value());
}

TEST(XMLTreeTest, ElementCountIsLimited) {
    // Four megabytes of empty elements would otherwise become a tree of hundreds of megabytes.
    auto flat = [](std::size_t elements) {
        std::string s = "<r>";
        for (std::size_t i = 1; i < elements; ++i) s += "<a/>";
        return s + "</r>";
    };
    auto largest = XMLTree::parse(flat(XMLTree::maximumElements));
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(largest->children.size(), XMLTree::maximumElements - 1);
    EXPECT_FALSE(XMLTree::parse(flat(XMLTree::maximumElements + 1)).has_value());
    EXPECT_FALSE(XMLTree::parse(flat(1 << 20)).has_value());
}

TEST(XMLTreeTest, WideTreesAndLongPathsStayFast) {
    // Many candidates for the first step, none completing the path: each
    // element is tried once per step, not once per combination.
    std::string s = "<r>";
    for (int i = 0; i < 200; ++i) s += "<a>";
    for (int i = 0; i < 200; ++i) s += "<b/></a>";
    s += "</r>";
    XMLTree tree = parsed(s);
    EXPECT_EQ(tree.element({"a", "a", "a", "b", "c"}), nullptr);
    EXPECT_NE(tree.element({"a", "a", "a", "b"}), nullptr);

    std::string big = "<a>" + std::string(4 << 20, 'x') + "</a>";
    EXPECT_EQ(parsed(big).text.size(), 4u << 20);
}

}  // namespace
}  // namespace zt
