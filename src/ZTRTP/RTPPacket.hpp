// One RTP packet (RFC 3550 fixed header) and the payload it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

#include "ZTFoundation/Bytes.hpp"

namespace zt {

// Header fields and where the payload lies; the payload never includes the CSRC
// list, the header extension or padding.
struct RTPPacket {
    // Thrown by parsing; the packet is unusable.
    class ParseError : public std::exception {
      public:
        enum class Kind { tooShort, badVersion, badExtension, badPadding };
        explicit ParseError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        const char* what() const noexcept override;
        bool operator==(const ParseError& other) const { return kind_ == other.kind_; }

      private:
        Kind kind_;
    };

    // Where the fields and the payload are in a packet buffer.
    struct Layout {
        bool marker = false;
        std::uint8_t payloadType = 0;
        std::uint16_t sequenceNumber = 0;
        std::uint32_t timestamp = 0;
        std::uint32_t ssrc = 0;
        std::size_t payloadOffset = 0;
        std::size_t payloadSize = 0;
    };

    bool marker = false;
    std::uint8_t payloadType = 0;
    std::uint16_t sequenceNumber = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;

    // The payload inside the packet's buffer; valid as long as this packet (or a copy) lives.
    ByteView payload() const {
        return buffer_ ? ByteView(*buffer_).subspan(payloadOffset_, payloadSize_) : ByteView();
    }
    const SharedBytes& buffer() const { return buffer_; }

    // Parses in place: the packet keeps the buffer alive and its payload points into it.
    static RTPPacket parsing(SharedBytes packet);
    // Copies the bytes into a buffer of the packet's own.
    static RTPPacket parsing(ByteView packet);
    // Non-throwing forms: no value and the error's kind in `error` when it does not parse.
    static std::optional<RTPPacket> parse(SharedBytes packet, ParseError::Kind* error = nullptr) noexcept;
    static std::optional<ParseError::Kind> parseLayout(ByteView packet, Layout& layout) noexcept;

  private:
    SharedBytes buffer_;
    std::size_t payloadOffset_ = 0;
    std::size_t payloadSize_ = 0;
};

}  // namespace zt
