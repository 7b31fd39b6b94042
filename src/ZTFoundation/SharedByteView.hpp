// A view into reference-counted bytes: copying it never copies the bytes, and
// the bytes stay valid and unchanged for as long as any copy is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "ZTFoundation/Bytes.hpp"

namespace zt {

class SharedByteView {
  public:
    SharedByteView() = default;
    SharedByteView(SharedBytes storage, std::size_t offset, std::size_t length)
        : storage_(std::move(storage)), offset_(offset), length_(length) {}
    explicit SharedByteView(Bytes bytes) : length_(bytes.size()) { storage_ = makeShared(std::move(bytes)); }

    ByteView bytes() const {
        if (length_ == 0) return {};
        return ByteView(storage_->data() + offset_, length_);
    }
    operator ByteView() const { return bytes(); }  // NOLINT: a view converts to a view
    const std::uint8_t* data() const { return bytes().data(); }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    std::uint8_t operator[](std::size_t i) const { return storage_->data()[offset_ + i]; }
    // A narrower view over the same storage (no copy); clamps to this view.
    SharedByteView slice(std::size_t from, std::size_t count) const {
        if (from > length_) from = length_;
        if (count > length_ - from) count = length_ - from;
        return SharedByteView(storage_, offset_ + from, count);
    }
    const SharedBytes& storage() const { return storage_; }
    std::size_t offset() const { return offset_; }

    friend bool operator==(const SharedByteView& a, const SharedByteView& b) {
        const ByteView x = a.bytes(), y = b.bytes();
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
    }

  private:
    SharedBytes storage_;
    std::size_t offset_ = 0;
    std::size_t length_ = 0;
};

}  // namespace zt
