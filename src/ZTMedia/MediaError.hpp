// The error type of the whole media pipeline.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace zt {

// Statuses are FFmpeg error codes (negative AVERROR values) where FFmpeg reports the
// failure, and MediaError::Status values where our own checks refuse the input.
class MediaError : public std::exception {
  public:
    enum class Kind {
        formatDescription,
        blockBuffer,
        sampleBuffer,
        decoderCreation,
        decode,
        writer,
        missingParameterSets
    };

    // Our own refusal statuses (distinct from every AVERROR value, which are negative).
    struct Status {
        static constexpr std::int32_t invalidParameterSet = 1;    // unreadable or unsupported SPS/VPS
        static constexpr std::int32_t unsupportedDimensions = 2;  // zero or absurd picture size
        static constexpr std::int32_t parameterSetTooLarge =
            3;                                               // does not fit the decoder configuration record
        static constexpr std::int32_t rendererFailed = 4;    // sample refused by a failed renderer
        static constexpr std::int32_t invalidTimescale = 5;  // a clock rate of 0 or below
    };

    static MediaError formatDescription(std::int32_t status) { return {Kind::formatDescription, status, {}}; }
    static MediaError blockBuffer(std::int32_t status) { return {Kind::blockBuffer, status, {}}; }
    static MediaError sampleBuffer(std::int32_t status) { return {Kind::sampleBuffer, status, {}}; }
    static MediaError decoderCreation(std::int32_t status) { return {Kind::decoderCreation, status, {}}; }
    static MediaError decode(std::int32_t status) { return {Kind::decode, status, {}}; }
    static MediaError writer(std::string message) { return {Kind::writer, 0, std::move(message)}; }
    static MediaError missingParameterSets() { return {Kind::missingParameterSets, 0, {}}; }

    Kind kind() const { return kind_; }
    // The 32-bit payload of the status cases; 0 for writer and missingParameterSets.
    std::int32_t status() const { return status_; }
    // The payload of writer; empty otherwise.
    const std::string& message() const { return message_; }

    // "blockBuffer(-12)", "writer(cannot add passthrough input)", "missingParameterSets".
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& description() const { return text_; }

    bool operator==(const MediaError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && message_ == other.message_;
    }

  private:
    MediaError(Kind kind, std::int32_t status, std::string message);

    Kind kind_;
    std::int32_t status_;
    std::string message_;
    std::string text_;
};

std::string_view caseName(MediaError::Kind kind);

}  // namespace zt
