#include "ZTONVIF/XMLTree.hpp"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "ZTFoundation/TextUtil.hpp"

namespace zt {

namespace detail {
struct XMLAttributesAccess {
    using Block = XMLAttributes::Block;
    using value_type = XMLAttributes::value_type;

    static Block* make(void* memory, std::size_t size) {
        auto* block = ::new (memory) Block{size};
        std::uninitialized_default_construct_n(reinterpret_cast<value_type*>(block + 1), size);
        return block;
    }
    static std::size_t bytesFor(std::size_t size) { return sizeof(Block) + size * sizeof(value_type); }
    static value_type* items(Block* block) { return std::launder(reinterpret_cast<value_type*>(block + 1)); }
    // Attributes that live in the tree's storage.
    static XMLAttributes borrowing(Block* block) {
        XMLAttributes attributes;
        attributes.bits_ = reinterpret_cast<std::uintptr_t>(block);
        return attributes;
    }
};
}  // namespace detail

namespace {

using Access = detail::XMLAttributesAccess;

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

// The characters and attribute items of one tree, in large blocks that never move.
class Arena {
  public:
    explicit Arena(std::size_t inputSize) : blockSize_(std::clamp<std::size_t>(inputSize, 256, 64 * 1024)) {}

    void* allocate(std::size_t size, std::size_t alignment) {
        const std::size_t pad = (alignment - reinterpret_cast<std::uintptr_t>(next_) % alignment) % alignment;
        if (size > blockSize_ / 4) {
            // Something large gets a block of its own, so no block is left mostly empty.
            blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
            return blocks_.back().get();
        }
        if (size + pad > free_) {
            blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(blockSize_));
            next_ = blocks_.back().get();
            free_ = blockSize_;
            return take(size);
        }
        next_ += pad;
        free_ -= pad;
        return take(size);
    }

    std::string_view copy(std::string_view text) {
        if (text.empty()) return {};
        auto* at = static_cast<char*>(allocate(text.size(), 1));
        std::memcpy(at, text.data(), text.size());
        return {at, text.size()};
    }

  private:
    void* take(std::size_t size) {
        std::byte* at = next_;
        next_ += size;
        free_ -= size;
        return at;
    }

    std::size_t blockSize_;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* next_ = nullptr;
    std::size_t free_ = 0;
};

// Names and namespace URIs repeat: each is copied once and known by its number.
class Strings {
  public:
    std::uint32_t number(std::string_view text, Arena& arena) {
        if (auto found = numbers_.find(text); found != numbers_.end()) return found->second;
        const auto n = static_cast<std::uint32_t>(views_.size());
        views_.push_back(arena.copy(text));
        numbers_.emplace(views_.back(), n);
        return n;
    }
    std::string_view operator[](std::uint32_t n) const { return views_[n]; }

  private:
    std::vector<std::string_view> views_;
    std::unordered_map<std::string_view, std::uint32_t> numbers_;
};

// One element as the parse met it, in document order. The tree is made from these once
// the whole document has been read, so each element's children go straight into a list of
// their exact size, and nothing the size of the tree is moved or held twice.
struct Record {
    std::uint32_t name = 0;
    std::uint32_t namespaceURI = 0;  // one more than its number; 0: none
    std::uint32_t children = 0;
    std::uint32_t textSize = 0;
    const char* text = nullptr;
    Access::Block* attributes = nullptr;
};

// Records in blocks that never move, small at first for the many small documents.
class Records {
  public:
    std::size_t size() const { return size_; }

    Record& add() {
        if (blocks_.empty() || used_ == capacity(blocks_.size() - 1)) {
            blocks_.push_back(std::make_unique<Record[]>(capacity(blocks_.size())));
            used_ = 0;
        }
        ++size_;
        return blocks_.back()[used_++];
    }

    // Hands the records back in the order they were added.
    class Reader {
      public:
        explicit Reader(const Records& records) : records_(records) {}
        const Record& next() {
            if (offset_ == capacity(block_)) {
                ++block_;
                offset_ = 0;
            }
            return records_.blocks_[block_][offset_++];
        }

      private:
        const Records& records_;
        std::size_t block_ = 0;
        std::size_t offset_ = 0;
    };

  private:
    static std::size_t capacity(std::size_t block) { return block < 6 ? std::size_t{64} << block : 4096; }

    std::vector<std::unique_ptr<Record[]>> blocks_;
    std::size_t used_ = 0;  // in the last block
    std::size_t size_ = 0;
};

// Builds the tree from Expat's events. Expat runs without its namespace mode
// (cameras send prefixes they never declare), so namespaces are resolved here
// from the xmlns declarations in scope; an unbound prefix gives no namespace.
class TreeBuilder {
  public:
    TreeBuilder(XML_Parser parser, std::size_t inputSize)
        : parser_(parser), arena_(std::make_shared<Arena>(inputSize)) {}

    void start(const XML_Char* name, const XML_Char** attributes) {
        if (depth_ >= XMLTree::maximumDepth || records_.size() >= XMLTree::maximumElements) {
            stop();
            return;
        }
        if (depth_ > 0) ++open_[depth_ - 1].record->children;
        if (open_.size() == depth_) open_.emplace_back();
        Open& open = open_[depth_++];
        Record& record = records_.add();
        open.record = &record;
        open.bindings = bindings_.size();
        open.text.clear();

        std::size_t plain = 0;
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            const std::string_view key = a[0];
            if (key == "xmlns") {
                bindings_.push_back({"", uriNumber(a[1])});
            } else if (key.starts_with("xmlns:")) {
                bindings_.push_back({prefixes_[prefixes_.number(key.substr(6), *arena_)], uriNumber(a[1])});
            } else {
                ++plain;
            }
        }
        if (plain > 0) record.attributes = attributeBlock(attributes, plain);

        const std::string_view qualified = name;
        const std::size_t colon = qualified.find(':');
        const std::string_view prefix =
            colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
        record.name = names_.number(localName(qualified), *arena_);
        record.namespaceURI = resolve(prefix);
    }

    void end() {
        if (depth_ == 0) return;
        Open& done = open_[--depth_];
        const std::string_view text = arena_->copy(done.text);
        done.record->text = text.data();
        done.record->textSize = static_cast<std::uint32_t>(text.size());
        bindings_.resize(done.bindings);
        if (depth_ == 0) rootClosed_ = true;
    }

    void characters(const XML_Char* s, int length) {
        if (inCDATA_ || depth_ == 0 || length <= 0) return;
        open_[depth_ - 1].text.append(s, static_cast<std::size_t>(length));
    }

    void setInCDATA(bool on) { inCDATA_ = on; }
    void stop() { XML_StopParser(parser_, XML_FALSE); }

    // The document element, once the whole input has been read.
    std::optional<XMLTree> finish() {
        if (!rootClosed_ || records_.size() == 0) return std::nullopt;
        open_.clear();
        XMLTree root;
        Records::Reader reader(records_);
        build(root, reader);
        return root;
    }

  private:
    struct Open {
        Record* record = nullptr;
        std::size_t bindings = 0;  // where this element's xmlns declarations start in bindings_
        std::string text;          // gathered here: text between children arrives in pieces
    };
    struct Binding {
        std::string_view prefix;     // empty: the default namespace
        std::uint32_t namespaceURI;  // as in Record
    };

    std::uint32_t uriNumber(std::string_view uri) {
        if (uri.empty()) return 0;  // xmlns="" undeclares the default
        return namespaces_.number(uri, *arena_) + 1;
    }

    std::uint32_t resolve(std::string_view prefix) {
        for (auto binding = bindings_.rbegin(); binding != bindings_.rend(); ++binding) {
            if (binding->prefix == prefix) return binding->namespaceURI;
        }
        if (prefix == "xml") return uriNumber("http://www.w3.org/XML/1998/namespace");
        return 0;
    }

    // The attributes other than namespace declarations, by name (Expat refuses a name twice).
    Access::Block* attributeBlock(const XML_Char** attributes, std::size_t count) {
        auto* block = Access::make(arena_->allocate(Access::bytesFor(count), alignof(Access::Block)), count);
        Access::value_type* items = Access::items(block);
        std::size_t n = 0;
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            const std::string_view key = a[0];
            if (key == "xmlns" || key.starts_with("xmlns:")) continue;
            items[n++] = {names_[names_.number(key, *arena_)], arena_->copy(a[1])};
        }
        std::sort(items, items + count, [](const auto& x, const auto& y) { return x.first < y.first; });
        return block;
    }

    // Records are in document (pre-) order: each element's record, then its subtree's.
    void build(XMLTree& element, Records::Reader& records) {
        const Record& record = records.next();
        element.name = names_[record.name];
        if (record.namespaceURI != 0) element.namespaceURI = namespaces_[record.namespaceURI - 1];
        if (record.attributes != nullptr) element.attributes = Access::borrowing(record.attributes);
        element.text = {record.text, record.textSize};
        element.storage = arena_;
        element.children.reserve(record.children);
        for (std::uint32_t i = 0; i < record.children; ++i) build(element.children.emplace_back(), records);
    }

    XML_Parser parser_;
    std::shared_ptr<Arena> arena_;
    Strings names_;
    Strings prefixes_;
    Strings namespaces_;
    Records records_;
    std::vector<Open> open_;  // reused from element to element; depth_ of them are open
    std::size_t depth_ = 0;
    std::vector<Binding> bindings_;
    bool rootClosed_ = false;
    bool inCDATA_ = false;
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

XMLAttributes::XMLAttributes(const XMLAttributes& other) : bits_(other.bits_) {
    if (!other.owned()) return;
    const std::size_t size = other.size();
    Block* block = Access::make(::operator new(Access::bytesFor(size)), size);
    std::copy(other.begin(), other.end(), Access::items(block));
    bits_ = reinterpret_cast<std::uintptr_t>(block) | ownedBit;
}

XMLAttributes& XMLAttributes::operator=(const XMLAttributes& other) {
    if (this != &other) *this = XMLAttributes(other);
    return *this;
}

XMLAttributes& XMLAttributes::operator=(XMLAttributes&& other) noexcept {
    if (this != &other) {
        release();
        bits_ = std::exchange(other.bits_, 0);
    }
    return *this;
}

void XMLAttributes::release() {
    if (owned()) ::operator delete(block());
    bits_ = 0;
}

XMLAttributes::value_type* XMLAttributes::items() const {
    return bits_ == 0 ? nullptr : Access::items(block());
}

XMLAttributes::const_iterator XMLAttributes::find(std::string_view name) const {
    auto at = std::lower_bound(begin(), end(), name,
                               [](const value_type& item, std::string_view n) { return item.first < n; });
    return at != end() && at->first == name ? at : end();
}

std::string_view XMLAttributes::at(std::string_view name) const {
    auto found = find(name);
    if (found == end()) throw std::out_of_range("no attribute " + std::string(name));
    return found->second;
}

void XMLAttributes::insert_or_assign(std::string_view name, std::string_view value) {
    auto at = std::lower_bound(begin(), end(), name,
                               [](const value_type& item, std::string_view n) { return item.first < n; });
    const auto index = static_cast<std::size_t>(at - begin());
    const bool present = at != end() && at->first == name;
    // Always into items of our own: the ones parsed live in the tree, shared by its copies.
    const std::size_t size = this->size() + (present ? 0 : 1);
    Block* block = Access::make(::operator new(Access::bytesFor(size)), size);
    value_type* items = Access::items(block);
    std::copy(begin(), at, items);
    items[index] = {name, value};
    std::copy(present ? at + 1 : at, end(), items + index + 1);
    release();
    bits_ = reinterpret_cast<std::uintptr_t>(block) | ownedBit;
}

bool XMLAttributes::operator==(const XMLAttributes& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
}

bool XMLTree::operator==(const XMLTree& other) const {
    return name == other.name && namespaceURI == other.namespaceURI && attributes == other.attributes &&
           text == other.text && children == other.children;
}

std::string trimmedXMLText(std::string_view text) {
    return std::string(text::trimWhitespaceAndNewlines(text));
}

std::optional<XMLTree> detail::parseXMLInPieces(std::span<const std::uint8_t> bytes, std::size_t piece) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX) || piece == 0)
        return std::nullopt;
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
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
        const std::size_t length = std::min(piece, bytes.size() - offset);
        const bool last = offset + length == bytes.size();
        if (XML_Parse(p, data + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            return std::nullopt;
        }
    }
    return builder.finish();
}

std::optional<XMLTree> XMLTree::parse(std::span<const std::uint8_t> bytes) {
    // Expat copies what it is given into a buffer of its own: a piece at a time, that buffer
    // stays small instead of becoming a second copy of the whole input.
    return detail::parseXMLInPieces(bytes, 64 * 1024);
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
