// Any bytes: parse never crashes, gives the same tree however the input is cut into reads,
// and a parsed tree keeps its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "ZTONVIF/XMLTree.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkAttributes(const zt::XMLAttributes& attributes) {
    // In name order, each name once, and every one found by its name.
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        if (it != attributes.begin()) check(std::prev(it)->first < it->first);
        check(attributes.find(it->first) == it);
        check(it->first != "xmlns" && !it->first.starts_with("xmlns:"));
    }
    // An edited copy leaves the parsed attributes as they were.
    if (attributes.empty()) return;
    zt::XMLAttributes edited = attributes;
    check(edited == attributes);
    const auto first = *attributes.begin();
    edited.insert_or_assign(first.first,
                            "\x01"
                            "edited");
    check(attributes.at(first.first) == first.second);
    check(edited.size() == attributes.size());
    check(edited.at(first.first) ==
          "\x01"
          "edited");
}

std::size_t walk(const zt::XMLTree& t, std::size_t depth) {
    check(depth <= zt::XMLTree::maximumDepth);
    // A local name never holds a colon unless it is made of colons only.
    if (t.name.find(':') != std::string::npos) check(t.name.find_first_not_of(':') == std::string::npos);
    checkAttributes(t.attributes);
    std::size_t count = 1;
    for (const auto& c : t.children) count += walk(c, depth + 1);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto tree = zt::XMLTree::parse(bytes);
    // The same tree, or the same refusal, from reads of a few bytes each.
    if (size > 0) check(zt::detail::parseXMLInPieces(bytes, 1 + data[size - 1] % 61) == tree);
    if (!tree) return 0;
    const std::size_t elements = walk(*tree, 1);
    check(elements <= zt::XMLTree::maximumElements);
    zt::XMLTree copy = *tree;
    check(copy == *tree);
    for (const auto& child : tree->children) {
        auto same = tree->descendants(child.name);
        check(!same.empty());
        check(tree->childrenNamed(child.name).size() <= same.size());
        check(same.size() < elements);
        const zt::XMLTree* found = tree->element({child.name});
        check(found == same.front());
        auto text = tree->textAt({child.name});
        check(text.has_value());
        check(text->size() <= found->text.size());
        if (!text->empty()) check(text->front() != ' ' && text->back() != ' ' && text->back() != '\n');
        if (!child.children.empty()) {
            const auto& grand = child.children.front();
            check(tree->element({child.name, grand.name}) != nullptr);
        }
    }
    // A copied subtree keeps its text after the tree and the input are gone.
    if (!tree->children.empty()) {
        const zt::XMLTree kept = tree->children.back();
        const std::string text(tree->children.back().text);
        tree.reset();
        check(kept.text == text);
        walk(kept, 1);
    }
    return 0;
}
