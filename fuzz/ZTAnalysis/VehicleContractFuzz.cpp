// Fuzzes the vehicle model's contract reader: any text either fails with the typed
// error or gives a contract with every key read, whose score maps keep every score in
// 0...1 and never reorder two scores.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZTAnalysis/VehicleDetector.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zt;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const VehicleContract contract = VehicleContract::decode(text);
        // A contract names its features; its shape is whatever integers the file held.
        (void)contract.input.size();
        (void)contract.shape.size();
        for (const SceneKind kind : {SceneKind::person, SceneKind::pet, SceneKind::vehicle}) {
            if (!contract.calibration.has(kind)) continue;
            float last = -1;
            for (int i = 0; i <= 64; ++i) {
                const float mapped = contract.calibration.apply(kind, static_cast<float>(i) / 64);
                if (!(mapped >= 0 && mapped <= 1) || mapped < last) std::abort();
                last = mapped;
            }
        }
    } catch (const ModelContractError&) {
    }
    return 0;
}
