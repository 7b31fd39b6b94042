// A stream's parameter sets (VPS, SPS, PPS) as whole NAL units.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/VideoCodec.hpp"

namespace zt {

// One list of parameter sets with value semantics over shared, immutable storage:
// copies share one allocation, so a copy of an access unit costs a reference count,
// not the bytes. A list is never changed in place (it may be read on other threads);
// `adding` and assignment make a new one. Reads like a read-only std::vector<Bytes>.
class ParameterSetList {
  public:
    using value_type = Bytes;
    using const_iterator = std::vector<Bytes>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    ParameterSetList() = default;
    ParameterSetList(std::vector<Bytes> units)  // NOLINT: a list is its units
        : units_(units.empty() ? nullptr : std::make_shared<std::vector<Bytes>>(std::move(units))) {}
    ParameterSetList(std::initializer_list<Bytes> units) : ParameterSetList(std::vector<Bytes>(units)) {}

    const_iterator begin() const { return units().begin(); }
    const_iterator end() const { return units().end(); }
    std::size_t size() const { return units_ ? units_->size() : 0; }
    bool empty() const { return size() == 0; }
    const Bytes& operator[](std::size_t i) const { return (*units_)[i]; }
    const Bytes& front() const { return units_->front(); }
    const Bytes& back() const { return units_->back(); }
    const std::vector<Bytes>& units() const;
    operator const std::vector<Bytes>&() const { return units(); }  // NOLINT: reads as the vector

    // A new list with `unit` at the end; this one is unchanged.
    ParameterSetList adding(Bytes unit) const;
    void clear() { units_.reset(); }
    // Both lists share one storage (so they are equal without looking at the bytes).
    bool sharesStorageWith(const ParameterSetList& other) const { return units_ == other.units_; }

    bool operator==(const ParameterSetList& other) const;
    bool operator==(const std::vector<Bytes>& other) const { return units() == other; }

  private:
    std::shared_ptr<const std::vector<Bytes>> units_;
};

// A stream's decoder configuration: whole NAL units (header included, no start
// code, no length prefix) in the order they were found; duplicates are kept.
struct ParameterSets {
    ParameterSetList vps;
    ParameterSetList sps;
    ParameterSetList pps;

    ParameterSets() = default;
    ParameterSets(ParameterSetList vps, ParameterSetList sps, ParameterSetList pps)
        : vps(std::move(vps)), sps(std::move(sps)), pps(std::move(pps)) {}
    // Sorts units into the lists by the codec's type rule; other types and empty units are skipped.
    static ParameterSets fromNALUnits(const std::vector<ByteView>& nalUnits, VideoCodec codec);
    static ParameterSets fromNALUnits(const std::vector<Bytes>& nalUnits, VideoCodec codec);

    bool isEmpty() const { return vps.empty() && sps.empty() && pps.empty(); }
    // Cameras (and some servers) repeat a set inside one picture; a repeat is no new format.
    bool hasDuplicates() const;
    // The same lists with every exact repeat of an earlier unit left out, order kept.
    ParameterSets withoutDuplicates() const;
    bool isComplete(VideoCodec codec) const;
    // hevc: vps, sps, pps; h264: sps, pps. The order of format descriptions and relayed frames.
    std::vector<Bytes> ordered(VideoCodec codec) const;
    std::size_t hashValue() const;

    bool operator==(const ParameterSets& other) const;
};

}  // namespace zt

template <>
struct std::hash<zt::ParameterSets> {
    std::size_t operator()(const zt::ParameterSets& sets) const noexcept { return sets.hashValue(); }
};
