// The decoded picture handed from a camera's analyser to the detectors and the cover
// encoder. It may cross threads: nobody writes a picture once it has been decoded.
#pragma once

#include "ZTMedia/Picture.hpp"

namespace zt {

struct AnalysisImage {
    Picture pixels;  // bi-planar 4:2:0 ("420v") as the analyser's decoder gives it
};

}  // namespace zt
