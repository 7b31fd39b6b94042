// Any bytes: parse never crashes, and a parsed tree keeps its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZTONVIF/XMLTree.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::size_t walk(const zt::XMLTree& t, std::size_t depth) {
    check(depth <= zt::XMLTree::maximumDepth);
    // A local name never holds a colon unless it is made of colons only.
    if (t.name.find(':') != std::string::npos) check(t.name.find_first_not_of(':') == std::string::npos);
    std::size_t count = 1;
    for (const auto& c : t.children) count += walk(c, depth + 1);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto tree = zt::XMLTree::parse(std::span<const std::uint8_t>(data, size));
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
