/*
 * Sorts each payload by the type bits in its header into a single unit, an aggregation packet or a
 * fragment, and passes the units on as views. Between calls it keeps only inFragment_ and the
 * fragment in the store. A finished unit stays in the store with inFragment_ already false until a
 * later call drops it, so payloads must come in sequence order and a unit must be used before the
 * next call.
 */
#include "ZTRTP/NALDepacketizer.hpp"

#include <array>

namespace zt {

NALDepacketizer::NALDepacketizer(VideoCodec codec, bool carriesDON, std::size_t fragmentReserve)
    : codec_(codec), carriesDON_(codec == VideoCodec::hevc && carriesDON), own_(fragmentReserve) {}

void NALDepacketizer::discardFragment(ReassemblyBuffer& store) {
    if (store.hasFragment()) store.dropFragment();
    inFragment_ = false;
}

// The flag is read before discardFragment clears it. An open unit met here lacks its last piece,
// so the caller reports loss even if the current packet is good.
bool NALDepacketizer::closeFragment(ReassemblyBuffer& store) {
    const bool wasOpen = inFragment_;
    // Also forgets a finished unit the caller did not take.
    discardFragment(store);
    return wasOpen;
}

bool NALDepacketizer::depacketizeH264(ByteView payload, std::vector<ByteView>& units,
                                      ReassemblyBuffer& store) {
    if (payload.empty()) {
        closeFragment(store);
        return true;
    }
    const std::uint8_t type = payload[0] & 0x1F;
    if (type >= 1 && type <= 23) {
        const bool lost = closeFragment(store);
        units.push_back(payload);
        return lost;
    }
    if (type == 24) return splitAggregation(payload, 1, false, units, store);
    if (type == 28) return fragmentationUnit(payload, units, store);
    closeFragment(store);
    return true;
}

bool NALDepacketizer::depacketizeHEVC(ByteView payload, std::vector<ByteView>& units,
                                      ReassemblyBuffer& store) {
    if (payload.size() < 2) return true;
    const std::uint8_t type = (payload[0] >> 1) & 0x3F;
    if (type <= 47) {
        const bool lost = closeFragment(store);
        if (!carriesDON_) {
            units.push_back(payload);
            return lost;
        }
        if (payload.size() < 4) return true;
        // The unit without its DONL: header, then the rest.
        store.beginFragment(payload.first(2));
        store.appendFragment(payload.subspan(4));
        // inFragment_ stays false, so the next call drops this unit as finished and does not count
        // it as lost.
        units.push_back(store.fragment());
        return lost;
    }
    if (type == 48) return splitAggregation(payload, 2, carriesDON_, units, store);
    if (type == 49) return fragmentationUnit(payload, units, store);
    closeFragment(store);
    return true;
}

// With offset 1 and no DON, a 10-byte payload holding units of 3 and 2 bytes yields views at 3 and
// 8, and o moves 1, 6, 10. Ending exactly at n is the one good exit; units found before a bad
// length stay in `units`.
bool NALDepacketizer::splitAggregation(ByteView payload, std::size_t offset, bool withDON,
                                       std::vector<ByteView>& units, ReassemblyBuffer& store) {
    const bool abandoned = closeFragment(store);
    const std::size_t n = payload.size();
    std::size_t o = offset;
    if (withDON) o += 2;
    if (o >= n) return true;
    while (true) {
        if (n - o < 2) return true;
        const std::size_t size = readUInt16BE(payload.data() + o);
        if (size == 0 || size > n - o - 2) return true;
        units.push_back(payload.subspan(o + 2, size));
        o += 2 + size;
        if (o == n) return abandoned;
        // Later units have a one-byte DOND before their length, where the first had the two-byte
        // DONL.
        if (withDON) ++o;
    }
}

bool NALDepacketizer::fragmentationUnit(ByteView payload, std::vector<ByteView>& units,
                                        ReassemblyBuffer& store) {
    const bool hevc = codec_ == VideoCodec::hevc;
    if (!hevc && payload.size() < 2) return true;
    if (hevc && payload.size() <= 2) return true;
    // A finished unit left over from the previous call is no longer wanted.
    if (!inFragment_ && store.hasFragment()) store.dropFragment();

    const std::uint8_t fuHeader = payload[hevc ? 2 : 1];
    const bool start = (fuHeader & 0x80) != 0;
    const bool end = (fuHeader & 0x40) != 0;
    const std::uint8_t fuType = fuHeader & (hevc ? 0x3F : 0x1F);
    std::size_t dataStart = hevc ? 3 : 2;
    if (hevc && carriesDON_ && start) dataStart = 5;
    if (dataStart > payload.size()) return true;

    bool lost = false;
    if (start) {
        // A start while a unit is still open means the end of that unit was missed.
        lost = inFragment_;
        if (hevc) {
            // The unit's own header is rebuilt from the payload header and the type in the FU
            // header: 0x62 0x01 with FU header 0x93 (start, type 19) gives 0x26 0x01.
            const std::array<std::uint8_t, 2> header{
                static_cast<std::uint8_t>((payload[0] & 0x81) | (fuType << 1)), payload[1]};
            store.beginFragment(header);
        } else {
            const std::array<std::uint8_t, 1> header{static_cast<std::uint8_t>((payload[0] & 0xE0) | fuType)};
            store.beginFragment(header);
        }
        inFragment_ = true;
    } else if (!inFragment_) {
        return true;
    }

    const ByteView data = payload.subspan(dataStart);
    // After this discard the remaining pieces of the unit find inFragment_ false and are reported
    // as lost until the next start.
    if (store.fragmentSize() + data.size() > kMaxFragmentSize) {
        discardFragment(store);
        return true;
    }
    store.appendFragment(data);
    if (end) {
        inFragment_ = false;
        units.push_back(store.fragment());
    }
    return lost;
}

}  // namespace zt
