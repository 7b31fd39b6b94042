// The parser must cut the same items from a stream whatever its chunking, and
// handed-out payloads must keep their bytes across later feeds and compactions.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "ZTRTSP/RTSPStreamParser.hpp"
#include "common/FuzzChecks.hpp"

namespace {

// Parses one stream twice, whole and in pseudo-random chunks, and records each run as an Outcome.
// run feeds the parser, copies each interleaved payload at delivery and checks the parser's
// counters after each successful feed. The entry point then compares the two outcomes, and each
// kept payload with its copy.
struct Outcome {
    std::vector<zt::RTSPStreamItem> items;
    std::vector<zt::Bytes> payloadCopies;  // taken at delivery
    std::optional<zt::RTSPParseError> error;
    std::int64_t skipped = 0;
};

using zt::fuzz::check;

void checkState(const zt::RTSPStreamParser& parser, std::int64_t& lastSkipped) {
    // Comes first because the pending count below is a difference that makes sense only when start
    // is within the buffer.
    check(parser.start() <= parser.bufferLength());
    check(parser.pendingByteCount() == parser.bufferLength() - parser.start());
    check(parser.skippedBytes() >= lastSkipped);
    lastSkipped = parser.skippedBytes();
}

Outcome run(zt::ByteView stream, std::uint64_t seed) {
    Outcome outcome;
    zt::RTSPStreamParser parser;
    std::int64_t lastSkipped = 0;
    const auto onItem = [&](zt::RTSPStreamItem&& item) {
        // The copy is made before the move, as frame points into item.
        if (const auto* frame = item.interleaved())
            outcome.payloadCopies.push_back(zt::toBytes(frame->payload.bytes()));
        outcome.items.push_back(std::move(item));
    };
    std::size_t position = 0;
    // The body runs at least once, so an empty stream is still fed, as one empty chunk.
    do {
        std::size_t size = stream.size() - position;
        // Seed 0 means a single chunk. Otherwise a xorshift step picks the size, and it never
        // turns a nonzero seed into 0. About one chunk in 16 may reach 4095 bytes; the others stay
        // at 63 or less.
        if (seed != 0) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            const std::size_t pick = (seed >> 8) % 16 == 0 ? 4096 : 64;
            size = std::min<std::size_t>(size, (seed >> 16) % pick);  // empty chunks too
        }
        try {
            // If this throws, position and the state check are skipped, but items delivered
            // earlier stay in the outcome and are compared too.
            parser.feed(stream.subspan(position, size), onItem);
        } catch (const zt::RTSPParseError& e) {
            outcome.error = e;
            break;
        }
        position += size;
        checkState(parser, lastSkipped);
    } while (position < stream.size());
    if (!outcome.error) {
        // Every byte was fed: what remains is at most one unfinished item.
        check(parser.pendingByteCount() <= stream.size());
    }
    outcome.skipped = parser.skippedBytes();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zt::ByteView stream(data, size);
    const Outcome whole = run(stream, 0);
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL ^ size;
    // The seed depends on nothing but the input, so a failing input is cut the same way when
    // replayed.
    for (std::size_t i = 0; i < size && i < 16; ++i) seed = seed * 131 + data[i];
    // 0 would select the unchunked run and compare it with itself.
    if (seed == 0) seed = 1;
    const Outcome chunked = run(stream, seed);

    check(whole.items == chunked.items);
    check(whole.error.has_value() == chunked.error.has_value());
    if (whole.error) check(*whole.error == *chunked.error);
    check(whole.skipped == chunked.skipped);
    // Views still hold the bytes they had when handed out.
    for (const Outcome* outcome : {&whole, &chunked}) {
        std::size_t next = 0;
        for (const auto& item : outcome->items) {
            if (const auto* frame = item.interleaved()) {
                // The parsers were local to run and are gone by now, so the payloads must keep
                // their bytes alive themselves. next moves on interleaved items alone, matching
                // the order in which the copies were pushed.
                check(zt::toBytes(frame->payload.bytes()) == outcome->payloadCopies[next++]);
            }
        }
    }
    return 0;
}
