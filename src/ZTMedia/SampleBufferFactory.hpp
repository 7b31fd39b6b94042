// Wraps access units into one-sample buffers for one consumer, reusing the
// format description while the stream's decoder configuration stays the same.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "ZTFoundation/ParameterSets.hpp"
#include "ZTMedia/FormatDescription.hpp"
#include "ZTMedia/MediaError.hpp"
#include "ZTMedia/SampleBuffer.hpp"
#include "ZTRTP/AccessUnit.hpp"

namespace zt {

// Not thread-safe: used only on its owner's executor.
class SampleBufferFactory {
  public:
    struct Result {
        FormatDescriptionRef description;
        bool changed = false;
    };

    SampleBufferFactory() = default;

    // Reuses the stored description while both the unit's generation and its sets match.
    // Throws MediaError; a failure leaves the stored state as it was.
    Result formatDescriptionFor(const AccessUnit& unit);
    // Throws MediaError.
    SampleBuffer makeSampleBuffer(const AccessUnit& unit, bool displayImmediately, bool doNotDisplay);

    // Coded width and height of the current description.
    std::optional<Dimensions> dimensions() const;
    const FormatDescriptionRef& formatDescription() const { return formatDescription_; }
    std::optional<double> presentationAspectRatio() const { return presentationAspectRatio_; }
    std::uint32_t generation() const { return generation_; }
    const ParameterSets& parameterSets() const { return parameterSets_; }

  private:
    FormatDescriptionRef formatDescription_;
    std::optional<double> presentationAspectRatio_;
    std::uint32_t generation_ = 0;
    ParameterSets parameterSets_;
};

}  // namespace zt
