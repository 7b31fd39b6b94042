// The bytes of one picture under assembly: length-prefixed NAL units, followed by at
// most one NAL unit being rebuilt from fragmentation units. Sharing one buffer lets a
// fragmented unit be written once, straight where the picture will hold it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZTFoundation/Bytes.hpp"

namespace zt {

class ReassemblyBuffer {
  public:
    explicit ReassemblyBuffer(std::size_t reserve = 0) { bytes_.reserve(reserve); }

    // The picture so far: each unit after its 4-byte big-endian length.
    ByteView committed() const { return ByteView(bytes_).first(committed_); }
    std::size_t committedSize() const { return committed_; }
    // Appends one unit with its length to the picture (before a fragment, if any).
    void appendUnit(ByteView unit);

    // The unit under reassembly, header first; empty when there is none.
    bool hasFragment() const { return hasFragment_; }
    ByteView fragment() const {
        return hasFragment_ ? ByteView(bytes_).subspan(committed_ + kPrefix) : ByteView();
    }
    std::size_t fragmentSize() const { return hasFragment_ ? bytes_.size() - committed_ - kPrefix : 0; }
    // Starts a new fragment (dropping any previous one) with its rebuilt header.
    void beginFragment(ByteView header);
    void appendFragment(ByteView data);
    void dropFragment();
    // True when `unit` is exactly the fragment's bytes.
    bool isFragment(ByteView unit) const;
    // The fragment becomes the picture's last unit, in place.
    void commitFragment();

    // Hands out the picture; the fragment, if any, stays and the storage is renewed
    // with room for `nextReserve` bytes.
    SharedBytes takeCommitted(std::size_t nextReserve);
    // Forgets the picture, keeping storage and fragment.
    void clearCommitted();
    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
    std::size_t capacity() const { return bytes_.capacity(); }

  private:
    static constexpr std::size_t kPrefix = 4;
    Bytes bytes_;
    std::size_t committed_ = 0;
    bool hasFragment_ = false;
};

}  // namespace zt
