// Camera records as a keyring may hand them back: decoding never fails other
// than with no value, and what decodes encodes back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZTEngine/catalog/StoredCamera.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto camera = zt::StoredCamera::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!camera) return 0;
    auto again = zt::StoredCamera::decode(camera->encoded());
    if (!again || *again != *camera) std::abort();
    return 0;
}
