// NAL units out of H.264 (RFC 6184) and H.265 (RFC 7798) RTP payloads, with
// fragmentation units reassembled across packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/VideoCodec.hpp"
#include "ZTRTP/ReassemblyBuffer.hpp"

namespace zt {

// Every call appends the complete units it found to `units` and returns true when data
// was lost or the payload was unusable. Units of single-NAL-unit and aggregation packets
// are views into the payload; a reassembled unit is a view of the fragment, valid until
// the next call. Nothing is thrown; payloads are never read out of bounds.
class NALDepacketizer {
  public:
    static constexpr std::size_t kFragmentReserve = 262'144;
    // A longer unit could never fit the largest picture (16 MiB with its 4-byte length).
    static constexpr std::size_t kMaxFragmentSize = 16'777'216 - 4;

    NALDepacketizer(VideoCodec codec, bool carriesDON, std::size_t fragmentReserve = kFragmentReserve);

    VideoCodec codec() const { return codec_; }
    bool carriesDON() const { return carriesDON_; }
    bool inFragment() const { return inFragment_; }

    bool depacketizeH264(ByteView payload, std::vector<ByteView>& units) {
        return depacketizeH264(payload, units, own_);
    }
    bool depacketizeHEVC(ByteView payload, std::vector<ByteView>& units) {
        return depacketizeHEVC(payload, units, own_);
    }
    bool depacketize(ByteView payload, std::vector<ByteView>& units) {
        return depacketize(payload, units, own_);
    }
    bool splitAggregation(ByteView payload, std::size_t offset, bool withDON, std::vector<ByteView>& units) {
        return splitAggregation(payload, offset, withDON, units, own_);
    }

    // The same, rebuilding fragments at the end of `store` (the picture buffer of the
    // assembler that will take the unit). Use one store for the life of the depacketizer.
    bool depacketizeH264(ByteView payload, std::vector<ByteView>& units, ReassemblyBuffer& store);
    bool depacketizeHEVC(ByteView payload, std::vector<ByteView>& units, ReassemblyBuffer& store);
    bool depacketize(ByteView payload, std::vector<ByteView>& units, ReassemblyBuffer& store) {
        return codec_ == VideoCodec::hevc ? depacketizeHEVC(payload, units, store)
                                          : depacketizeH264(payload, units, store);
    }
    bool splitAggregation(ByteView payload, std::size_t offset, bool withDON, std::vector<ByteView>& units,
                          ReassemblyBuffer& store);

    // Abandons an open fragment (on a sequence gap or a new source).
    void discardFragment() { discardFragment(own_); }
    void discardFragment(ReassemblyBuffer& store);

  private:
    // Returns true when an open fragment was abandoned.
    bool closeFragment(ReassemblyBuffer& store);
    bool fragmentationUnit(ByteView payload, std::vector<ByteView>& units, ReassemblyBuffer& store);

    VideoCodec codec_;
    bool carriesDON_;
    bool inFragment_ = false;
    ReassemblyBuffer own_;
};

}  // namespace zt
