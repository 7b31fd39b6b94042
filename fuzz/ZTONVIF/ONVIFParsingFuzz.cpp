// Any reply: the readers never crash and their results keep the model's rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "ZTFoundation/TextUtil.hpp"
#include "ZTONVIF/ONVIFParsing.hpp"

namespace {

// Parses the bytes into one XML tree and hands it to each reader in turn, whatever kind of reply
// it resembles. Some results are discarded because only the call matters; the others must keep
// rules, and a broken one aborts the run. The profiles read here then feed the stream choice.
void check(bool ok) {
    if (!ok) std::abort();
}

bool isJPEG(const zt::MediaProfile& p) {
    // A profile without an encoding counts as H264, hence as video.
    return zt::text::toUpper(p.encoding.value_or("H264")) == "JPEG";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto tree = zt::XMLTree::parse(std::span<const std::uint8_t>(data, size));
    if (!tree) return 0;
    static const zt::URL device = *zt::ONVIFParsing::parseURL("http://192.0.2.1/onvif/device_service");

    (void)zt::ONVIFParsing::systemDateAndTime(*tree);
    (void)zt::ONVIFParsing::deviceInformation(*tree);
    check(zt::ONVIFParsing::services(*tree, device).device == device);
    auto caps = zt::ONVIFParsing::capabilities(*tree, device);
    check(caps.device == device && !caps.media2);
    (void)zt::ONVIFParsing::mediaURI(*tree);
    if (auto fault = zt::ONVIFParsing::fault(*tree)) {
        // A code of colons alone, such as "::", is exempt; "s:Sender" returned whole would abort.
        if (!fault->code.empty() && fault->code.find_first_not_of(':') != std::string::npos) {
            check(fault->code.find(':') == std::string::npos);
        }
    }

    auto profiles = zt::ONVIFParsing::profiles(*tree);
    for (const auto& p : profiles) {
        check(p.width >= 1 && p.height >= 1);
        check(!p.frameRate || *p.frameRate >= 0);
        check(!p.bitrateKbps || *p.bitrateKbps >= 0);
    }
    auto choice = zt::ONVIFParsing::chooseStreams(profiles);
    check(choice.has_value() == !profiles.empty());
    if (choice) {
        bool anyVideo = false;
        for (const auto& p : profiles) anyVideo = anyVideo || !isJPEG(p);
        check(!anyVideo || !isJPEG(choice->first));
        for (const auto& p : profiles) {
            // JPEG profiles compete only when there is nothing else: beside H264 at 1280x720, a
            // 1920x1080 JPEG is skipped here.
            if (!anyVideo || !isJPEG(p)) check(p.area() <= choice->first.area());
        }
        if (choice->second) {
            // Strictly smaller, so a second profile of equal area is refused as the substream.
            check(choice->second->area() < choice->first.area());
            check(choice->second->width >= 320);
        }
    }
    return 0;
}
