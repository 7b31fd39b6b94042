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

// An element's attributes by name (each name once), in name order.
class XMLAttributes {
  public:
    using value_type = std::pair<std::string_view, std::string_view>;
    using const_iterator = std::vector<value_type>::const_iterator;

    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const_iterator find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != end(); }
    // Throws std::out_of_range for a missing name.
    std::string_view at(std::string_view name) const;
    void insert_or_assign(std::string_view name, std::string_view value);

    bool operator==(const XMLAttributes&) const = default;

  private:
    std::vector<value_type> items_;
};

// The views point into text the tree holds itself (`storage`, shared by every node and
// every copy), so a tree or a copied subtree can outlive the parsed input; a copied subtree
// keeps the whole document's text alive. One element costs about 120 bytes plus its
// attributes; names are stored once per tree. Views assigned by hand must outlive the tree.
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

}  // namespace zt
