/*
 * Composes an error's text once, at construction, from the case name and its payload, so that
 * what() can hand out a stored string without allocating or throwing.
 */
#include "ZTMedia/MediaError.hpp"

#include <string>

namespace zt {

std::string_view caseName(MediaError::Kind kind) {
    switch (kind) {
        case MediaError::Kind::formatDescription:
            return "formatDescription";
        case MediaError::Kind::blockBuffer:
            return "blockBuffer";
        case MediaError::Kind::sampleBuffer:
            return "sampleBuffer";
        case MediaError::Kind::decoderCreation:
            return "decoderCreation";
        case MediaError::Kind::decode:
            return "decode";
        case MediaError::Kind::writer:
            return "writer";
        case MediaError::Kind::missingParameterSets:
            return "missingParameterSets";
    }
    // Reached only by a value outside the enumeration; each named case returns above.
    return "unknown";
}

MediaError::MediaError(Kind kind, std::int32_t status, std::string message)
    : kind_(kind), status_(status), message_(std::move(message)) {
    // Reads the members, since the message parameter has been moved from. A sampleBuffer error
    // with status -22 reads "sampleBuffer(-22)".
    text_ = std::string(caseName(kind));
    switch (kind) {
        case Kind::missingParameterSets:
            break;
        case Kind::writer:
            text_.append("(").append(message_).append(")");
            break;
        default:
            text_.append("(").append(std::to_string(status_)).append(")");
            break;
    }
}

}  // namespace zt
