/*
 * Holds finished, length-prefixed units and one unit still being rebuilt in a single byte vector,
 * split at committed_. With a fragment open, kPrefix placeholder bytes and the growing unit follow
 * that offset. Committing the fragment fills in its length and moves the boundary, so its bytes
 * stay where they were written. Appending may move the storage, so a view taken earlier must not
 * be used afterwards.
 */
#include "ZTRTP/ReassemblyBuffer.hpp"

#include <algorithm>
#include <array>
#include <functional>

namespace zt {
namespace {
std::array<std::uint8_t, 4> lengthBytes(std::size_t length) {
    std::array<std::uint8_t, 4> out{};
    writeUInt32BE(out.data(), static_cast<std::uint32_t>(length));
    return out;
}
}  // namespace

void ReassemblyBuffer::appendUnit(ByteView unit) {
    const std::less<const std::uint8_t*> before;
    // std::less orders even pointers into unrelated arrays, where a plain < gives no dependable
    // result.
    if (!unit.empty() && !before(unit.data(), bytes_.data()) &&
        before(unit.data(), bytes_.data() + bytes_.size())) {
        const Bytes copy(unit.begin(), unit.end());  // a view into our own bytes would move while we grow
        appendUnit(copy);
        return;
    }
    const auto length = lengthBytes(unit.size());
    if (!hasFragment_) {
        bytes_.insert(bytes_.end(), length.begin(), length.end());
        bytes_.insert(bytes_.end(), unit.begin(), unit.end());
    } else {
        // Only an unusual caller adds a whole unit while a fragment is open; keep the fragment last.
        Bytes entry(length.begin(), length.end());
        entry.insert(entry.end(), unit.begin(), unit.end());
        bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(committed_), entry.begin(), entry.end());
    }
    // A 3-byte unit in an empty buffer moves committed_ from 0 to 7.
    committed_ += kPrefix + unit.size();
}

void ReassemblyBuffer::beginFragment(ByteView header) {
    // The resize cuts off an earlier fragment and leaves four bytes for commitFragment to
    // overwrite.
    bytes_.resize(committed_ + kPrefix);
    bytes_.insert(bytes_.end(), header.begin(), header.end());
    hasFragment_ = true;
}

void ReassemblyBuffer::appendFragment(ByteView data) {
    if (hasFragment_) bytes_.insert(bytes_.end(), data.begin(), data.end());
}

void ReassemblyBuffer::dropFragment() {
    bytes_.resize(committed_);
    hasFragment_ = false;
}

bool ReassemblyBuffer::isFragment(ByteView unit) const {
    return hasFragment_ && !unit.empty() && unit.data() == bytes_.data() + committed_ + kPrefix &&
           unit.size() == fragmentSize();
}

void ReassemblyBuffer::commitFragment() {
    if (!hasFragment_) return;
    const auto length = lengthBytes(fragmentSize());
    std::copy(length.begin(), length.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(committed_));
    committed_ = bytes_.size();
    hasFragment_ = false;
}

SharedBytes ReassemblyBuffer::takeCommitted(std::size_t nextReserve) {
    Bytes picture = std::move(bytes_);
    bytes_ = Bytes();
    // The open fragment is carried over, so the new storage must hold at least its bytes and
    // placeholder.
    bytes_.reserve(std::max(nextReserve, picture.size() - committed_));
    if (picture.size() > committed_) {
        bytes_.assign(picture.begin() + static_cast<std::ptrdiff_t>(committed_), picture.end());
        picture.resize(committed_);
    }
    committed_ = 0;
    return std::make_shared<const Bytes>(std::move(picture));
}

void ReassemblyBuffer::clearCommitted() {
    if (committed_ == 0) return;
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(committed_));
    committed_ = 0;
}

}  // namespace zt
