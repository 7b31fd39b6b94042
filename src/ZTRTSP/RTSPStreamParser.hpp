// Cuts the byte stream of one RTSP connection into responses, server requests
// and "$" interleaved frames, in stream order, whatever the chunk boundaries.
// Bounded: a head may hold 64 KiB and a body 1 MiB; junk is skipped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ZTFoundation/Bytes.hpp"
#include "ZTFoundation/SharedByteView.hpp"
#include "ZTRTSP/RTSPMessage.hpp"

namespace zt {

struct RTSPStreamItem {
    // One "$" frame. The payload shares the parser's storage (no copy) and stays
    // valid while held, across later feeds and compactions.
    struct Interleaved {
        std::uint8_t channel = 0;
        SharedByteView payload;
        bool operator==(const Interleaved&) const = default;
    };

    std::variant<RTSPResponse, RTSPRequest, Interleaved> value;

    const RTSPResponse* response() const { return std::get_if<RTSPResponse>(&value); }
    const RTSPRequest* request() const { return std::get_if<RTSPRequest>(&value); }
    const Interleaved* interleaved() const { return std::get_if<Interleaved>(&value); }
    bool operator==(const RTSPStreamItem&) const = default;
};

class RTSPParseError : public std::exception {
  public:
    enum class Kind { malformedStartLine, bodyTooLarge, headerTooLarge };

    static RTSPParseError malformedStartLine(std::string line);
    static RTSPParseError bodyTooLarge(std::int64_t declaredLength);
    static RTSPParseError headerTooLarge();

    Kind kind() const { return kind_; }
    const std::string& startLine() const { return startLine_; }
    std::int64_t declaredLength() const { return declaredLength_; }
    // The case name, then the payload in parentheses for the cases that carry one.
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const RTSPParseError& other) const {
        return kind_ == other.kind_ && startLine_ == other.startLine_ &&
               declaredLength_ == other.declaredLength_;
    }

  private:
    RTSPParseError(Kind kind, std::string line, std::int64_t length);
    Kind kind_;
    std::string startLine_;
    std::int64_t declaredLength_ = 0;
    std::string message_;
};

class RTSPStreamParser {
  public:
    static constexpr std::size_t maxHeaderBytes = 65536;
    static constexpr std::size_t maxBodyBytes = 1048576;

    using ItemHandler = std::function<void(RTSPStreamItem&&)>;

    RTSPStreamParser();

    // Appends the bytes and hands every complete item to `onItem` in order.
    // Throws RTSPParseError, or passes on what `onItem` throws; compacts in every case.
    void feed(ByteView bytes, const ItemHandler& onItem);
    // Drops consumed bytes when all are consumed, or more than 64 KiB or half the buffer.
    void compact();

    std::size_t pendingByteCount() const { return length_ - start_; }
    std::int64_t skippedBytes() const { return skippedBytes_; }
    std::size_t start() const { return start_; }
    std::size_t bufferLength() const { return length_; }

  private:
    // A message head already read while its body is still arriving.
    struct PendingHead {
        std::string startLine;
        RTSPHeaders headers;
        std::size_t bodyOffset = 0;  // from the message's first byte
        std::size_t bodyLength = 0;
    };

    void append(ByteView bytes);
    std::optional<RTSPStreamItem> nextItem();
    std::optional<RTSPStreamItem> readMessage();
    void moveTo(std::size_t newStart);
    std::uint8_t* bufferData() { return storage_->data(); }
    void reallocate(std::size_t capacity);

    // Bytes [0, length_) of *storage_ hold data; the vector's size is its capacity.
    // Bytes below length_ are never written while a view may share the storage.
    std::shared_ptr<Bytes> storage_;
    std::size_t length_ = 0;
    std::size_t start_ = 0;
    std::int64_t skippedBytes_ = 0;
    // Capacity for the next storage after a shared one was let go.
    std::size_t freshCapacity_ = 0;
    // Where the head terminator search of the message at start_ may resume.
    std::size_t scannedHeadBytes_ = 0;
    std::optional<PendingHead> pending_;
};

}  // namespace zt
