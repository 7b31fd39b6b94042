// Fuzzes the vehicle model's contract reader: any text either fails with the typed
// error or gives a contract with every key read.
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
    } catch (const ModelContractError&) {
    }
    return 0;
}
