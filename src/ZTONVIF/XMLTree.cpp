#include "ZTONVIF/XMLTree.hpp"

#include <expat.h>

#include <memory>
#include <set>
#include <utility>

#include "ZTFoundation/TextUtil.hpp"

namespace zt {

namespace {

// Local name: the last non-empty piece between colons; a name of colons only stays as it is.
std::string localName(std::string_view qualified) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= qualified.size()) {
        std::size_t end = qualified.find(':', start);
        if (end == std::string_view::npos) end = qualified.size();
        if (end > start) last = qualified.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? std::string(qualified) : std::string(last);
}

// Builds the tree from Expat's events. Expat runs without its namespace mode
// (cameras send prefixes they never declare), so namespaces are resolved here
// from the xmlns declarations in scope; an unbound prefix gives no namespace.
class TreeBuilder {
  public:
    explicit TreeBuilder(XML_Parser parser) : parser_(parser) {}

    std::optional<XMLTree> root;

    void start(const XML_Char* name, const XML_Char** attributes) {
        if (stack_.size() >= XMLTree::maximumDepth || elements_ >= XMLTree::maximumElements) {
            stop();
            return;
        }
        ++elements_;
        Scope scope;
        XMLTree element;
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            std::string_view key = a[0];
            if (key == "xmlns") {
                scope.emplace(std::string(), std::string(a[1]));
            } else if (key.starts_with("xmlns:")) {
                scope.emplace(std::string(key.substr(6)), std::string(a[1]));
            } else {
                element.attributes.insert_or_assign(std::string(key), std::string(a[1]));
            }
        }
        scopes_.push_back(std::move(scope));
        std::string_view qualified = name;
        std::size_t colon = qualified.find(':');
        std::string prefix =
            colon == std::string_view::npos ? std::string() : std::string(qualified.substr(0, colon));
        element.name = localName(qualified);
        element.namespaceURI = resolve(prefix);
        stack_.push_back(std::move(element));
    }

    void end() {
        if (stack_.empty()) return;
        XMLTree done = std::move(stack_.back());
        stack_.pop_back();
        scopes_.pop_back();
        if (stack_.empty()) {
            root = std::move(done);
        } else {
            stack_.back().children.push_back(std::move(done));
        }
    }

    void characters(const XML_Char* s, int length) {
        if (inCDATA_ || stack_.empty() || length <= 0) return;
        stack_.back().text.append(s, static_cast<std::size_t>(length));
    }

    void setInCDATA(bool on) { inCDATA_ = on; }
    void stop() { XML_StopParser(parser_, XML_FALSE); }

  private:
    using Scope = std::map<std::string, std::string>;

    std::optional<std::string> resolve(const std::string& prefix) const {
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            auto found = it->find(prefix);
            if (found == it->end()) continue;
            if (found->second.empty()) return std::nullopt;  // xmlns="" undeclares the default
            return found->second;
        }
        if (prefix == "xml") return std::string("http://www.w3.org/XML/1998/namespace");
        return std::nullopt;
    }

    XML_Parser parser_;
    std::vector<XMLTree> stack_;
    std::vector<Scope> scopes_;
    bool inCDATA_ = false;
    std::size_t elements_ = 0;
};

void onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    static_cast<TreeBuilder*>(user)->start(name, attributes);
}
void onEnd(void* user, const XML_Char*) {
    static_cast<TreeBuilder*>(user)->end();
}
void onCharacters(void* user, const XML_Char* s, int length) {
    static_cast<TreeBuilder*>(user)->characters(s, length);
}
void onCDATAStart(void* user) {
    static_cast<TreeBuilder*>(user)->setInCDATA(true);
}
void onCDATAEnd(void* user) {
    static_cast<TreeBuilder*>(user)->setInCDATA(false);
}

// Any entity declaration ends the parse: SOAP has no use for a DTD, and this
// shuts out entity expansion attacks whatever the amplification limits are.
void onEntityDeclaration(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<TreeBuilder*>(user)->stop();
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

const XMLTree* lookup(const XMLTree& from, std::span<const std::string_view> path, std::size_t step,
                      std::set<std::pair<const XMLTree*, std::size_t>>& failed) {
    if (step == path.size()) return &from;
    if (failed.contains({&from, step})) return nullptr;
    // The descendants of an element in pre-order are, child by child, the child
    // itself and then the child's own descendants.
    for (const XMLTree& child : from.children) {
        if (child.name == path[step]) {
            if (const XMLTree* found = lookup(child, path, step + 1, failed)) return found;
        }
        if (const XMLTree* found = lookup(child, path, step, failed)) return found;
    }
    failed.insert({&from, step});
    return nullptr;
}

void collect(const XMLTree& from, std::string_view named, std::vector<const XMLTree*>& out) {
    for (const XMLTree& child : from.children) {
        if (child.name == named) out.push_back(&child);
        collect(child, named, out);
    }
}

}  // namespace

std::string trimmedXMLText(std::string_view text) {
    return std::string(text::trimWhitespaceAndNewlines(text));
}

std::optional<XMLTree> XMLTree::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) return std::nullopt;
    XML_Parser p = parser.get();
    TreeBuilder builder(p);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUserData(p, &builder);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onCharacters);
    XML_SetCdataSectionHandler(p, onCDATAStart, onCDATAEnd);
    XML_SetEntityDeclHandler(p, onEntityDeclaration);
    if (XML_Parse(p, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), XML_TRUE) !=
        XML_STATUS_OK) {
        return std::nullopt;
    }
    return std::move(builder.root);
}

std::optional<XMLTree> XMLTree::parse(std::string_view text) {
    return parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

const XMLTree* XMLTree::element(std::span<const std::string_view> path) const {
    std::set<std::pair<const XMLTree*, std::size_t>> failed;
    return lookup(*this, path, 0, failed);
}

std::optional<std::string> XMLTree::textAt(std::span<const std::string_view> path) const {
    const XMLTree* found = element(path);
    if (found == nullptr) return std::nullopt;
    return trimmedXMLText(found->text);
}

std::vector<const XMLTree*> XMLTree::descendants(std::string_view named) const {
    std::vector<const XMLTree*> out;
    collect(*this, named, out);
    return out;
}

std::vector<const XMLTree*> XMLTree::childrenNamed(std::string_view named) const {
    std::vector<const XMLTree*> out;
    for (const XMLTree& child : children) {
        if (child.name == named) out.push_back(&child);
    }
    return out;
}

}  // namespace zt
