// Payload sequences through depacketizer and assembler, once with the depacketizer's own
// fragment buffer and once rebuilding fragments in the picture buffer: both must deliver
// the same pictures, and every picture must be well formed.
//
// Input: one byte of setup (bit 0 H.265, bit 1 DON fields, bit 2 parameter sets from the
// description), then records of a flags byte (bit 0 marker, bit 1 loss before, bit 2
// restart before, bits 4-5 timestamp step), a 16-bit length and that many payload bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AccessUnitChecks.hpp"
#include "ZTRTP/AccessUnitAssembler.hpp"
#include "ZTRTP/NALDepacketizer.hpp"

using namespace zt;

namespace {

// Feeds one stream of records to two Path objects that differ in where fragments are rebuilt, then
// compares what they delivered. Each Path owns a depacketizer, an assembler and the pictures
// emitted so far; step takes one record through them and checks the counters. The entry point
// decodes the setup byte, keeps a running timestamp and gives both paths the same arguments, so a
// difference in output comes from the buffering. Both are flushed before the comparison.
ParameterSets describedSets(VideoCodec codec) {
    if (codec == VideoCodec::hevc)
        return ParameterSets({{0x40, 0x01, 0x0C}}, {{0x42, 0x01, 0x01}}, {{0x44, 0x01, 0xC1}});
    return ParameterSets({}, {{0x67, 0x42, 0x00, 0x1F}}, {{0x68, 0xCE, 0x3C, 0x80}});
}

struct Path {
    NALDepacketizer depacketizer;
    AccessUnitAssembler assembler;
    bool shared;
    std::vector<AccessUnit> delivered;
    std::vector<ByteView> units;

    // In the initialisers "shared" names the parameter, not the member. That matters because the
    // depacketizer is built first, while the member is still unset.
    Path(VideoCodec codec, bool don, bool withSets, bool shared)
        : depacketizer(codec, don, shared ? 0 : 4096),
          assembler(codec, 90'000, withSets ? describedSets(codec) : ParameterSets{}),
          shared(shared) {}

    void step(ByteView payload, std::uint32_t timestamp, std::uint8_t flags) {
        const auto emit = [this](AccessUnit u) {
            fuzz::checkAccessUnit(u, assembler.codec());
            delivered.push_back(std::move(u));
        };
        // Taken by value, so that the calls below cannot change it; "after" may then be a plain
        // reference to the live counters.
        const auto before = assembler.statistics();
        // The order within a record is fixed: restart, loss, payload, marker. A restart drops the
        // half-built fragment while the assembler still holds the picture it belongs to, and a
        // loss is marked before the units that follow it.
        if (flags & 0x04) {
            depacketizer.discardFragment(assembler.pictureBuffer());
            depacketizer.discardFragment();
            assembler.restart();
        }
        if (flags & 0x02) assembler.markLoss();
        // These are views, not copies, so they are used up within this step and cleared before the
        // next payload.
        units.clear();
        if (!payload.empty()) {
            const bool loss = shared ? depacketizer.depacketize(payload, units, assembler.pictureBuffer())
                                     : depacketizer.depacketize(payload, units);
            // Marked before the units of this payload are added, as with the loss flag above.
            if (loss) assembler.markLoss();
        }
        for (ByteView u : units) {
            fuzz::check(!u.empty() && u.size() <= NALDepacketizer::kMaxFragmentSize);
            assembler.add(u, timestamp, emit);
        }
        if (flags & 0x01) assembler.flush(emit);
        const auto& after = assembler.statistics();
        fuzz::check(after.framesEmitted >= before.framesEmitted &&
                    after.framesDroppedCorrupt >= before.framesDroppedCorrupt &&
                    after.framesDroppedAwaitingKeyframe >= before.framesDroppedAwaitingKeyframe &&
                    after.framesDroppedNoParameterSets >= before.framesDroppedNoParameterSets &&
                    after.formatChanges >= before.formatChanges);
        fuzz::check(assembler.pendingSize() <= AccessUnitAssembler::kMaxPictureSize);
        fuzz::check(after.framesEmitted == static_cast<std::int64_t>(delivered.size()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const VideoCodec codec = (data[0] & 1) ? VideoCodec::hevc : VideoCodec::h264;
    const bool don = (data[0] & 2) != 0, withSets = (data[0] & 4) != 0;
    Path own(codec, don, withSets, false), shared(codec, don, withSets, true);
    std::uint32_t timestamp = 0;
    std::size_t p = 1;
    // p never passes size, because length is cut to what is left, so the subtraction cannot wrap.
    // With size 10 and p 1, a stated length of 500 becomes 6 and p ends at 10.
    while (size - p >= 3) {
        const std::uint8_t flags = data[p];
        const std::size_t length = std::min<std::size_t>(readUInt16BE(data + p + 1), size - p - 3);
        const ByteView payload(data + p + 3, length);
        p += 3 + length;
        // Stand still, go forward, go back, or jump by just under half the 32-bit range. Unsigned
        // addition wraps by definition: the third step takes 3000 to 0, and 0 to 4294964296.
        static constexpr std::uint32_t steps[] = {0, 3000, 0u - 3000u, 0x7FFFFFFFu};
        timestamp += steps[(flags >> 4) & 3];
        own.step(payload, timestamp, flags);
        shared.step(payload, timestamp, flags);
    }
    // The last record may lack the marker bit, so a picture can still be pending here.
    own.assembler.flush([&](AccessUnit u) { own.delivered.push_back(std::move(u)); });
    shared.assembler.flush([&](AccessUnit u) { shared.delivered.push_back(std::move(u)); });

    // Equal counts come first, as the loop indexes both lists by the same i.
    fuzz::check(own.delivered.size() == shared.delivered.size());
    for (std::size_t i = 0; i < own.delivered.size(); ++i) {
        const AccessUnit& a = own.delivered[i];
        const AccessUnit& b = shared.delivered[i];
        // Sizes are compared first because this form of std::equal takes no end for the second
        // range.
        fuzz::check(a.size() == b.size() &&
                    std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin()));
        fuzz::check(a.ptsTicks == b.ptsTicks && a.isKeyframe == b.isKeyframe &&
                    a.formatGeneration == b.formatGeneration && a.parameterSets == b.parameterSets);
    }
    fuzz::check(own.assembler.statistics() == shared.assembler.statistics());
    return 0;
}
