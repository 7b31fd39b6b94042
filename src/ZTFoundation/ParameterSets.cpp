/*
 * Sorts a stream's NAL units into VPS, SPS and PPS lists and compares, deduplicates, orders and
 * hashes them. Both fromNALUnits overloads go through one template, which copies the units it
 * keeps, so the result does not depend on the caller's buffers. Finished lists are immutable and
 * may share storage, which lets equality skip the bytes when two lists hold the same allocation.
 * Equality and hashing both cover the three lists in order, so equal sets hash alike.
 */
#include "ZTFoundation/ParameterSets.hpp"

#include <algorithm>

#include "ZTFoundation/NALHeader.hpp"

namespace zt {

namespace {
template <typename Unit>
ParameterSets classify(const std::vector<Unit>& units, VideoCodec codec) {
    std::vector<Bytes> vps, sps, pps;
    for (const auto& unit : units) {
        // The type is read from the first byte, so an empty unit must be skipped before unit[0].
        if (unit.empty()) continue;
        const std::uint8_t first = unit[0];
        Bytes copy(unit.begin(), unit.end());
        if (codec == VideoCodec::hevc) {
            switch (NALHeader::hevcType(first)) {
                case 32:
                    vps.push_back(std::move(copy));
                    break;
                case 33:
                    sps.push_back(std::move(copy));
                    break;
                case 34:
                    pps.push_back(std::move(copy));
                    break;
                default:
                    break;
            }
        } else {
            switch (NALHeader::h264Type(first)) {
                case 7:
                    sps.push_back(std::move(copy));
                    break;
                case 8:
                    pps.push_back(std::move(copy));
                    break;
                default:
                    break;
            }
        }
    }
    // Each vector converts to a ParameterSetList; one that stayed empty becomes a null pointer,
    // not an empty allocation.
    return ParameterSets(std::move(vps), std::move(sps), std::move(pps));
}

bool sameUnits(const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
    // The count must match first, because std::equal below takes no end for b. Lengths come next,
    // so lists of different shape are told apart before any byte is compared.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
    }
    return std::equal(a.begin(), a.end(), b.begin());
}
}  // namespace

const std::vector<Bytes>& ParameterSetList::units() const {
    // One static vector stands in for null storage, so callers can hold the reference and iterate
    // without a null check.
    static const std::vector<Bytes> none;
    return units_ ? *units_ : none;
}

ParameterSetList ParameterSetList::adding(Bytes unit) const {
    std::vector<Bytes> units = this->units();
    units.push_back(std::move(unit));
    return ParameterSetList(std::move(units));
}

bool ParameterSetList::operator==(const ParameterSetList& other) const {
    // Two empty lists both hold null and already match here.
    return sharesStorageWith(other) || sameUnits(units(), other.units());
}

ParameterSets ParameterSets::fromNALUnits(const std::vector<ByteView>& nalUnits, VideoCodec codec) {
    return classify(nalUnits, codec);
}
ParameterSets ParameterSets::fromNALUnits(const std::vector<Bytes>& nalUnits, VideoCodec codec) {
    return classify(nalUnits, codec);
}

namespace {
bool repeats(const std::vector<Bytes>& units) {
    // Starts at 1 since the first unit has nothing before it. With A, B, A the search at i = 2
    // covers A, B and finds the repeat.
    for (std::size_t i = 1; i < units.size(); ++i) {
        const auto end = units.begin() + static_cast<std::ptrdiff_t>(i);
        if (std::find(units.begin(), end, units[i]) != end) return true;
    }
    return false;
}
std::vector<Bytes> firstOfEach(const std::vector<Bytes>& units) {
    std::vector<Bytes> out;
    for (const auto& unit : units) {
        if (std::find(out.begin(), out.end(), unit) == out.end()) out.push_back(unit);
    }
    return out;
}
}  // namespace

bool ParameterSets::hasDuplicates() const {
    return repeats(vps) || repeats(sps) || repeats(pps);
}

ParameterSets ParameterSets::withoutDuplicates() const {
    // Returning the same object keeps the shared storage, so comparing the result with this one
    // needs no byte comparison.
    if (!hasDuplicates()) return *this;
    return ParameterSets(firstOfEach(vps), firstOfEach(sps), firstOfEach(pps));
}

bool ParameterSets::isComplete(VideoCodec codec) const {
    if (codec == VideoCodec::hevc) return !vps.empty() && !sps.empty() && !pps.empty();
    return !sps.empty() && !pps.empty();
}

std::vector<Bytes> ParameterSets::ordered(VideoCodec codec) const {
    std::vector<Bytes> out;
    // For h264 any VPS present is left out, just as isComplete ignores it.
    if (codec == VideoCodec::hevc) out.insert(out.end(), vps.begin(), vps.end());
    out.insert(out.end(), sps.begin(), sps.end());
    out.insert(out.end(), pps.begin(), pps.end());
    return out;
}

bool ParameterSets::operator==(const ParameterSets& other) const {
    return vps == other.vps && sps == other.sps && pps == other.pps;
}

std::size_t ParameterSets::hashValue() const {
    // FNV-1a over counts, lengths and bytes of the three lists in order.
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](std::uint64_t v) {
        // Feeds all eight bytes, lowest first, so the result does not depend on the machine's byte
        // order.
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ULL;
        }
    };
    for (const auto* list : {&vps, &sps, &pps}) {
        // Counts and lengths mark the boundaries: without them one unit 01 02 and two units 01 and
        // 02 would feed the same bytes.
        mix(list->size());
        for (const auto& unit : *list) {
            mix(unit.size());
            for (auto b : unit) {
                h ^= b;
                h *= 1099511628211ULL;
            }
        }
    }
    return static_cast<std::size_t>(h);
}

}  // namespace zt
