/*
 * Cuts a byte stream that arrives in arbitrary chunks into RTSP messages and "$" interleaved
 * frames. feed appends the chunk to one shared buffer, hands over items until nextItem finds none
 * complete, then compacts. Unread bytes lie between start_ and length_, and scan progress and the
 * parsed head are kept relative to start_, so they survive a move of the buffer. Interleaved
 * payloads are views into that buffer, so bytes already handed out must not be overwritten while a
 * view exists; append and compact keep to this.
 */
#include "ZTRTSP/RTSPStreamParser.hpp"

#include <algorithm>
#include <cstring>

#include "ZTFoundation/TextUtil.hpp"

namespace zt {
namespace {

constexpr std::size_t kMinimumCapacity = 65536;
// Line feeds at offsets 0 to maxHeaderBytes + 2 may begin a terminator.
constexpr std::size_t kTerminatorSearchBytes = RTSPStreamParser::maxHeaderBytes + 3;

// Must accept the same bytes nextItem branches on, or its skip would run past the start of an
// item.
bool beginsItem(std::uint8_t byte) {
    return byte == '$' || (byte >= 'A' && byte <= 'Z');
}

// Splits at most twice, so a reason keeps its spaces: "RTSP/1.0 404 Not Found" gives 404 and "Not
// Found". A response may lack the reason, but a request needs all three parts, the last starting
// with "RTSP/". The version number itself is not checked.
std::optional<RTSPStreamItem> makeItem(const std::string& startLine, RTSPHeaders headers, Bytes body) {
    const auto pieces = text::split(startLine, ' ', true, 2);
    if (startLine.rfind("RTSP/", 0) == 0) {
        if (pieces.size() < 2) return std::nullopt;
        const auto status = text::parseInt64(pieces[1]);
        if (!status) return std::nullopt;
        return RTSPStreamItem{RTSPResponse{*status,
                                           pieces.size() == 3 ? std::string(pieces[2]) : std::string(),
                                           std::move(headers), std::move(body)}};
    }
    if (pieces.size() != 3 || pieces[2].substr(0, 5) != "RTSP/") return std::nullopt;
    return RTSPStreamItem{
        RTSPRequest{std::string(pieces[0]), std::string(pieces[1]), std::move(headers), std::move(body)}};
}

}  // namespace

RTSPParseError::RTSPParseError(Kind kind, std::string line, std::int64_t length)
    : kind_(kind), startLine_(std::move(line)), declaredLength_(length) {
    switch (kind_) {
        case Kind::malformedStartLine:
            message_ = text::concat({"malformedStartLine(", startLine_, ")"});
            break;
        case Kind::bodyTooLarge:
            message_ = text::concat({"bodyTooLarge(", std::to_string(declaredLength_), ")"});
            break;
        case Kind::headerTooLarge:
            message_ = "headerTooLarge";
            break;
    }
}

RTSPParseError RTSPParseError::malformedStartLine(std::string line) {
    return RTSPParseError(Kind::malformedStartLine, std::move(line), 0);
}
RTSPParseError RTSPParseError::bodyTooLarge(std::int64_t declaredLength) {
    return RTSPParseError(Kind::bodyTooLarge, {}, declaredLength);
}
RTSPParseError RTSPParseError::headerTooLarge() {
    return RTSPParseError(Kind::headerTooLarge, {}, 0);
}

RTSPStreamParser::RTSPStreamParser() = default;

// One call may deliver no item or many, in stream order. An exception from the handler or the
// parser passes to the caller, but only after compacting, so the buffer is tidy for the next call.
void RTSPStreamParser::feed(ByteView bytes, const ItemHandler& onItem) {
    append(bytes);
    try {
        while (auto item = nextItem()) onItem(std::move(*item));
    } catch (...) {
        compact();
        throw;
    }
    compact();
}

// Copies from offset 0, not from start_, so all offsets stay valid in the new buffer.
void RTSPStreamParser::reallocate(std::size_t capacity) {
    auto fresh = std::make_shared<Bytes>(capacity);
    if (storage_ && length_ > 0) std::memcpy(fresh->data(), storage_->data(), length_);
    storage_ = std::move(fresh);
}

void RTSPStreamParser::append(ByteView bytes) {
    if (bytes.empty()) return;
    const std::size_t needed = length_ + bytes.size();
    const std::size_t capacity = storage_ ? storage_->size() : 0;
    // The size of the vector is the capacity, and length_ counts the bytes in use. With 65536
    // allocated and 60000 used, 10000 more need 70000, so the buffer doubles to 131072.
    if (needed > capacity) {
        // Views keep the old storage alive; the new one starts with a copy.
        reallocate(std::max({needed, capacity * 2, std::max(freshCapacity_, kMinimumCapacity)}));
    }
    // Only bytes past length_ are written: no handed-out view covers them.
    std::memcpy(bufferData() + length_, bytes.data(), bytes.size());
    length_ = needed;
}

void RTSPStreamParser::compact() {
    // Everything is consumed. Without outstanding views the same storage is reused from offset 0.
    if (start_ == length_) {
        if (storage_ && storage_.use_count() > 1) {
            // A view still reads this storage: the next bytes go to a fresh buffer.
            freshCapacity_ = storage_->size();
            storage_.reset();
        }
        length_ = 0;
        start_ = 0;
        return;
    }
    // Moves the rest to the front only when enough is consumed to pay for the copy: with 1000
    // bytes held, start_ at 400 leaves them in place, while 600 moves the last 400.
    if (start_ > 65536 || start_ > length_ / 2) {
        const std::size_t remaining = length_ - start_;
        // A view may cover the front of the old storage, so the rest goes to a new buffer instead
        // of over it.
        if (storage_.use_count() > 1) {
            auto fresh = std::make_shared<Bytes>(storage_->size());
            std::memcpy(fresh->data(), storage_->data() + start_, remaining);
            storage_ = std::move(fresh);
        } else {
            // memmove, since the ranges can overlap: with start_ at 70000 and length_ at 200000,
            // 130000 bytes move down by 70000.
            std::memmove(bufferData(), bufferData() + start_, remaining);
        }
        length_ = remaining;
        start_ = 0;
    }
}

// The scan position and pending head belong to the item at the old start_, so they must go
// whenever start_ advances.
void RTSPStreamParser::moveTo(std::size_t newStart) {
    start_ = newStart;
    scannedHeadBytes_ = 0;
    pending_.reset();
}

std::optional<RTSPStreamItem> RTSPStreamParser::nextItem() {
    while (start_ < length_) {
        const std::uint8_t* data = bufferData();
        const std::size_t p = start_;
        const std::uint8_t byte = data[p];
        if (byte == '$') {
            const std::size_t available = length_ - p;
            if (available < 4) return std::nullopt;
            // The frame is "$", a channel byte, a two-byte big-endian length and the payload.
            // Length bytes 00 05 make a frame of 9 bytes, and nothing is consumed until all 9 are
            // there.
            const std::size_t length = readUInt16BE(data + p + 2);
            if (available < 4 + length) return std::nullopt;
            RTSPStreamItem item{
                RTSPStreamItem::Interleaved{data[p + 1], SharedByteView(storage_, p + 4, length)}};
            moveTo(p + 4 + length);
            return item;
        }
        if (byte >= 'A' && byte <= 'Z') return readMessage();
        // The byte at p is already ruled out, so the search starts behind it. A stray CR LF before
        // "RTSP/1.0" adds 2 to skippedBytes_, and the loop goes on at "R".
        std::size_t next = p + 1;
        while (next < length_ && !beginsItem(data[next])) ++next;
        skippedBytes_ += static_cast<std::int64_t>(next - p);
        moveTo(next);
    }
    return std::nullopt;
}

// Works in two stages: find and parse the head, then wait for the body. pending_ keeps the parsed
// head between feeds, so a body that arrives in many chunks does not cause the head to be parsed
// again.
std::optional<RTSPStreamItem> RTSPStreamParser::readMessage() {
    const std::uint8_t* data = bufferData() + start_;
    const std::size_t available = length_ - start_;
    if (!pending_) {
        // Head terminator: LF followed by CR LF or by LF, all bytes present.
        std::optional<std::size_t> headLength;
        std::size_t terminatorLength = 0;
        const std::size_t limit = std::min(available, kTerminatorSearchBytes);
        std::size_t offset = scannedHeadBytes_;
        bool undecided = false;  // a line feed at the end that may still begin a terminator
        while (offset < limit) {
            const auto* lf =
                static_cast<const std::uint8_t*>(std::memchr(data + offset, '\n', limit - offset));
            if (!lf) {
                offset = limit;
                break;
            }
            offset = static_cast<std::size_t>(lf - data);
            if (offset + 1 >= available) {
                undecided = true;
                break;
            }
            if (data[offset + 1] == '\n') {
                // Here headLength excludes the line feed. For "A", CR, LF, CR, LF the line feed is
                // at 2 and the terminator has 3 bytes, so the body starts at 5.
                headLength = offset;
                terminatorLength = 2;
                break;
            }
            if (data[offset + 1] == '\r') {
                if (offset + 2 >= available) {
                    undecided = true;
                    break;
                }
                if (data[offset + 2] == '\n') {
                    headLength = offset;
                    terminatorLength = 3;
                    break;
                }
            }
            ++offset;
        }
        if (!headLength) {
            // The next feed resumes here instead of at the start. An undecided line feed is not
            // passed over, so it is tested again with more bytes behind it.
            scannedHeadBytes_ = offset;
            // Waiting on an undecided terminator keeps the result independent of
            // where the chunks of the stream happen to end.
            if (available <= maxHeaderBytes || undecided) return std::nullopt;
            throw RTSPParseError::headerTooLarge();
        }

        const std::string head = text::decodeUTF8Lossy(ByteView(data, *headLength));
        const auto lines = text::splitLines(head);
        PendingHead parsed;
        if (!lines.empty()) parsed.startLine = std::string(lines[0]);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].find(':');
            // A line without a colon is dropped. Only the first colon splits, so a value may
            // contain more.
            if (colon == std::string_view::npos) continue;
            parsed.headers.append(std::string(text::trimSpacesAndTabs(lines[i].substr(0, colon))),
                                  std::string(text::trimSpacesAndTabs(lines[i].substr(colon + 1))));
        }
        // A missing, unreadable or negative length means no body.
        std::int64_t declared = 0;
        if (const auto index = parsed.headers.indexOf("Content-Length")) {
            declared =
                text::parseInt64(text::trimSpacesAndTabs(parsed.headers.fields[*index].value)).value_or(0);
            if (declared < 0) declared = 0;
        }
        // Checked before any waiting, so an oversized body is never collected. start_ has not
        // moved, so the same head is still at the front afterwards.
        if (declared > static_cast<std::int64_t>(maxBodyBytes)) throw RTSPParseError::bodyTooLarge(declared);
        parsed.bodyOffset = *headLength + terminatorLength;
        parsed.bodyLength = static_cast<std::size_t>(declared);
        pending_ = std::move(parsed);
    }
    // The terminator was complete when bodyOffset was set, so available is at least that large and
    // the subtraction cannot wrap.
    if (available - pending_->bodyOffset < pending_->bodyLength) return std::nullopt;

    // Taken out first because moveTo clears pending_.
    PendingHead head = std::move(*pending_);
    const std::uint8_t* bodyStart = data + head.bodyOffset;
    // The body is a copy, so a message, unlike an interleaved frame, does not hold on to the
    // buffer.
    Bytes body(bodyStart, bodyStart + head.bodyLength);
    // Consumed before the start line is judged, so after malformedStartLine the next feed goes on
    // behind this message.
    moveTo(start_ + head.bodyOffset + head.bodyLength);
    auto item = makeItem(head.startLine, std::move(head.headers), std::move(body));
    if (!item) throw RTSPParseError::malformedStartLine(std::move(head.startLine));
    return item;
}

}  // namespace zt
