// A small document model of one SOAP or WS-Discovery message: local names,
// resolved namespaces, attributes, children and each element's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt {

namespace detail {
struct XMLAttributesAccess;
}  // namespace detail

// An element's attributes by name (each name once), in name order. Parsed attributes live in
// their tree's storage, like every view of it (a copy shares them); editing a copy by hand gives
// it items of its own and leaves the tree as it was.
class XMLAttributes {
  public:
    using value_type = std::pair<std::string_view, std::string_view>;
    using const_iterator = const value_type*;

    XMLAttributes() = default;
    XMLAttributes(const XMLAttributes& other);
    XMLAttributes(XMLAttributes&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
    XMLAttributes& operator=(const XMLAttributes& other);
    XMLAttributes& operator=(XMLAttributes&& other) noexcept;
    ~XMLAttributes() { release(); }

    const_iterator begin() const { return items(); }
    const_iterator end() const { return items() + size(); }
    std::size_t size() const { return bits_ == 0 ? 0 : block()->size; }
    bool empty() const { return size() == 0; }
    const_iterator find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != end(); }
    // Throws std::out_of_range for a missing name.
    std::string_view at(std::string_view name) const;
    void insert_or_assign(std::string_view name, std::string_view value);

    bool operator==(const XMLAttributes& other) const;

  private:
    friend struct detail::XMLAttributesAccess;

    // A count followed by that many items; ours (the low bit of bits_ set) or the tree's.
    struct Block {
        std::size_t size;
    };
    static constexpr std::uintptr_t ownedBit = 1;

    Block* block() const { return reinterpret_cast<Block*>(bits_ & ~ownedBit); }
    value_type* items() const;
    bool owned() const { return (bits_ & ownedBit) != 0; }
    void release();

    std::uintptr_t bits_ = 0;
};

// The views point into text the tree holds itself (`storage`, shared by every node and
// every copy), so a tree or a copied subtree can outlive the parsed input; a copied subtree
// keeps the whole document's text alive. One element costs 104 bytes, plus 8 and 32 per
// attribute when it has any; names are stored once per tree. Views assigned by hand must
// outlive the tree. A parse holds, at its height, the tree and about 32 bytes per element
// besides, and never a copy of the input.
struct XMLTree {
    // Deeper documents are refused: no camera reply nests this far, and every
    // query and copy stays bounded.
    static constexpr std::size_t maximumDepth = 256;
    // More elements are refused too: a few megabytes of "<a/>" would otherwise
    // grow into hundreds of megabytes of tree. Real replies hold a few thousand.
    static constexpr std::size_t maximumElements = 131072;

    std::string_view name;
    std::optional<std::string_view> namespaceURI;
    XMLAttributes attributes;
    std::vector<XMLTree> children;
    std::string_view text;
    // Keeps the characters the views point into; not part of the value.
    std::shared_ptr<const void> storage;

    // Names, namespaces, attributes, text and children, recursively.
    bool operator==(const XMLTree& other) const;

    // The document element, or nothing when the input is not well-formed,
    // declares entities, nests deeper than maximumDepth or holds more than
    // maximumElements elements.
    static std::optional<XMLTree> parse(std::span<const std::uint8_t> bytes);
    static std::optional<XMLTree> parse(std::string_view text);

    using Path = std::initializer_list<std::string_view>;

    // Each step matches at any depth below the previous match, backtracking
    // to the next candidate when the rest of the path is not found.
    const XMLTree* element(std::span<const std::string_view> path) const;
    const XMLTree* element(Path path) const { return element(std::span(path.begin(), path.size())); }

    // The match's text trimmed of white space and line breaks.
    std::optional<std::string> textAt(std::span<const std::string_view> path) const;
    std::optional<std::string> textAt(Path path) const {
        return textAt(std::span(path.begin(), path.size()));
    }

    // Every descendant with this local name, in document (pre-) order.
    std::vector<const XMLTree*> descendants(std::string_view named) const;
    std::vector<const XMLTree*> childrenNamed(std::string_view named) const;
};

// Trims ASCII and Unicode white space and line breaks at both ends.
std::string trimmedXMLText(std::string_view text);

namespace detail {
// XMLTree::parse, handing Expat the input `piece` bytes at a time (parse uses 64 KiB).
// The tree never depends on where the pieces end; tests and the fuzz target check that.
std::optional<XMLTree> parseXMLInPieces(std::span<const std::uint8_t> bytes, std::size_t piece);
}  // namespace detail

}  // namespace zt
