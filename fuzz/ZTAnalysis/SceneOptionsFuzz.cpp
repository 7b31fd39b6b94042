// Fuzzes the stored analysis options decoder: any text either fails with the typed
// error or decodes to options that encode and decode back to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZTAnalysis/SceneOptions.hpp"
#include "common/FuzzChecks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zt;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SceneOptions options;
    try {
        options = SceneOptions::decode(text);
    } catch (const SceneDecodingError&) {
        return 0;
    }
    for (const SceneKind kind : options.kinds)
        zt::fuzz::check(kind >= SceneKind::person && kind <= SceneKind::vehicleDeparture);
    (void)options.includes(0.5, 0.5);
    // JSON numbers are finite, so what was read can be written and read back unchanged.
    const SceneOptions again = SceneOptions::decode(options.encode());
    zt::fuzz::check(again == options);
    return 0;
}
