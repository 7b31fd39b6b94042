#include "ZTONVIF/XMLTree.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "ZTFoundation/TextUtil.hpp"

namespace zt {

namespace {

// Local name: the last non-empty piece between colons; a name of colons only stays as it is.
std::string_view localName(std::string_view qualified) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= qualified.size()) {
        std::size_t end = qualified.find(':', start);
        if (end == std::string_view::npos) end = qualified.size();
        if (end > start) last = qualified.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? qualified : last;
}

// The characters of one tree: copied into large blocks that never move, names once each.
class TextStore {
  public:
    explicit TextStore(std::size_t inputSize)
        : blockSize_(std::clamp<std::size_t>(inputSize, 256, 64 * 1024)) {}

    std::string_view copy(std::string_view text) {
        if (text.empty()) return {};
        if (text.size() > blockSize_ / 4) {
            // Long text gets a block of its own, so no block is left mostly empty.
            blocks_.push_back(std::make_unique<char[]>(text.size()));
            return place(blocks_.back().get(), text);
        }
        if (text.size() > free_) {
            blocks_.push_back(std::make_unique<char[]>(blockSize_));
            next_ = blocks_.back().get();
            free_ = blockSize_;
        }
        const std::string_view placed = place(next_, text);
        next_ += text.size();
        free_ -= text.size();
        return placed;
    }

    // Element and attribute names repeat: one copy each.
    std::string_view name(std::string_view text) {
        if (auto found = names_.find(text); found != names_.end()) return *found;
        return *names_.insert(copy(text)).first;
    }

    // Once the tree is built the name table is not needed.
    void forgetNames() { std::unordered_set<std::string_view>().swap(names_); }

  private:
    static std::string_view place(char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return {at, text.size()};
    }

    std::size_t blockSize_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t free_ = 0;
    std::unordered_set<std::string_view> names_;
};

// Finished elements waiting for their parent to end, every depth in one last-in first-out
// list. Kept in blocks, so growing never moves what is already there; the blocks start small
// for the many small documents.
class PendingChildren {
  public:
    std::size_t size() const { return size_; }

    void push(XMLTree&& element) {
        if (blocks_.empty() || blocks_[top_].size() == blocks_[top_].capacity()) {
            if (!blocks_.empty()) ++top_;
            if (top_ == blocks_.size()) {
                const std::size_t start = top_ == 0 ? 0 : starts_.back() + blocks_.back().capacity();
                starts_.push_back(start);
                blocks_.emplace_back().reserve(top_ < 8 ? std::size_t{16} << top_ : 4096);
            }
        }
        blocks_[top_].push_back(std::move(element));
        ++size_;
    }

    // Moves the elements from position `first` on into `out` (sized exactly), in order.
    void popInto(std::size_t first, std::vector<XMLTree>& out) {
        if (first >= size_) return;
        out.reserve(size_ - first);
        const std::size_t from =
            static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), first) -
                                     starts_.begin()) -
            1;
        for (std::size_t b = from; b <= top_; ++b) {
            std::vector<XMLTree>& block = blocks_[b];
            const std::size_t offset = b == from ? first - starts_[b] : 0;
            std::move(block.begin() + static_cast<std::ptrdiff_t>(offset), block.end(),
                      std::back_inserter(out));
            block.erase(block.begin() + static_cast<std::ptrdiff_t>(offset), block.end());
        }
        top_ = from;
        size_ = first;
    }

  private:
    std::vector<std::vector<XMLTree>> blocks_;  // every block before top_ is full
    std::vector<std::size_t> starts_;           // position of each block's first element
    std::size_t top_ = 0;
    std::size_t size_ = 0;
};

// Builds the tree from Expat's events. Expat runs without its namespace mode
// (cameras send prefixes they never declare), so namespaces are resolved here
// from the xmlns declarations in scope; an unbound prefix gives no namespace.
// Finished children wait in one list and move into their parent, sized exactly, when it ends.
class TreeBuilder {
  public:
    TreeBuilder(XML_Parser parser, std::size_t inputSize)
        : parser_(parser), store_(std::make_shared<TextStore>(inputSize)) {}

    std::optional<XMLTree> root;

    void start(const XML_Char* name, const XML_Char** attributes) {
        if (stack_.size() >= XMLTree::maximumDepth || elements_ >= XMLTree::maximumElements) {
            stop();
            return;
        }
        ++elements_;
        Scope scope;
        Open open;
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            std::string_view key = a[0];
            if (key == "xmlns") {
                scope.emplace_back(std::string_view(), store_->name(a[1]));
            } else if (key.starts_with("xmlns:")) {
                scope.emplace_back(store_->name(key.substr(6)), store_->name(a[1]));
            } else {
                open.element.attributes.insert_or_assign(store_->name(key), store_->copy(a[1]));
            }
        }
        scopes_.push_back(std::move(scope));
        std::string_view qualified = name;
        std::size_t colon = qualified.find(':');
        std::string_view prefix =
            colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
        open.element.name = store_->name(localName(qualified));
        open.element.namespaceURI = resolve(prefix);
        open.firstChild = pending_.size();
        stack_.push_back(std::move(open));
    }

    void end() {
        if (stack_.empty()) return;
        Open& done = stack_.back();
        pending_.popInto(done.firstChild, done.element.children);
        done.element.text = store_->copy(done.text);
        done.element.storage = store_;
        if (stack_.size() == 1) {
            root = std::move(done.element);
            store_->forgetNames();
        } else {
            pending_.push(std::move(done.element));
        }
        stack_.pop_back();
        scopes_.pop_back();
    }

    void characters(const XML_Char* s, int length) {
        if (inCDATA_ || stack_.empty() || length <= 0) return;
        stack_.back().text.append(s, static_cast<std::size_t>(length));
    }

    void setInCDATA(bool on) { inCDATA_ = on; }
    void stop() { XML_StopParser(parser_, XML_FALSE); }

  private:
    using Scope = std::vector<std::pair<std::string_view, std::string_view>>;
    struct Open {
        XMLTree element;
        std::string text;            // gathered here: text between children arrives in pieces
        std::size_t firstChild = 0;  // where this element's children start in pending_
    };

    std::optional<std::string_view> resolve(std::string_view prefix) const {
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
            for (const auto& [declared, uri] : *scope) {
                if (declared != prefix) continue;
                if (uri.empty()) return std::nullopt;  // xmlns="" undeclares the default
                return uri;
            }
        }
        if (prefix == "xml") return std::string_view("http://www.w3.org/XML/1998/namespace");
        return std::nullopt;
    }

    XML_Parser parser_;
    std::shared_ptr<TextStore> store_;
    std::vector<Open> stack_;
    PendingChildren pending_;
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

XMLAttributes::const_iterator XMLAttributes::find(std::string_view name) const {
    auto at = std::lower_bound(items_.begin(), items_.end(), name,
                               [](const value_type& item, std::string_view n) { return item.first < n; });
    return at != items_.end() && at->first == name ? at : items_.end();
}

std::string_view XMLAttributes::at(std::string_view name) const {
    auto found = find(name);
    if (found == end()) throw std::out_of_range("no attribute " + std::string(name));
    return found->second;
}

void XMLAttributes::insert_or_assign(std::string_view name, std::string_view value) {
    auto at = std::lower_bound(items_.begin(), items_.end(), name,
                               [](const value_type& item, std::string_view n) { return item.first < n; });
    if (at != items_.end() && at->first == name) {
        at->second = value;
    } else {
        items_.emplace(at, name, value);
    }
}

bool XMLTree::operator==(const XMLTree& other) const {
    return name == other.name && namespaceURI == other.namespaceURI && attributes == other.attributes &&
           text == other.text && children == other.children;
}

std::string trimmedXMLText(std::string_view text) {
    return std::string(text::trimWhitespaceAndNewlines(text));
}

std::optional<XMLTree> XMLTree::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) return std::nullopt;
    XML_Parser p = parser.get();
    TreeBuilder builder(p, bytes.size());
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
