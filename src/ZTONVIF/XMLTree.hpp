// A small document model of one SOAP or WS-Discovery message: local names,
// resolved namespaces, attributes, children and each element's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

struct XMLTree {
    // Deeper documents are refused: no camera reply nests this far, and every
    // query and copy stays bounded.
    static constexpr std::size_t maximumDepth = 256;
    // More elements are refused too: a few megabytes of "<a/>" would otherwise
    // grow into hundreds of megabytes of tree. Real replies hold a few thousand.
    static constexpr std::size_t maximumElements = 131072;

    std::string name;
    std::optional<std::string> namespaceURI;
    std::map<std::string, std::string> attributes;
    std::vector<XMLTree> children;
    std::string text;

    bool operator==(const XMLTree&) const = default;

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
