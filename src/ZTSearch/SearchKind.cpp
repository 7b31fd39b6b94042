/*
 * Maps kinds to fixed texts and back; the reverse lookup compares against rawValue for each entry
 * of allSearchKinds, so a new kind must be added there to be found.
 */
#include "ZTSearch/SearchKind.hpp"

namespace zt {

std::string_view rawValue(SearchKind kind) {
    switch (kind) {
        case SearchKind::person:
            return "person";
        case SearchKind::vehicle:
            return "vehicle";
        case SearchKind::package:
            return "package";
        case SearchKind::pet:
            return "pet";
        case SearchKind::vehicleDeparture:
            return "vehicleDeparture";
    }
    // Reached only by a value outside the enumerators.
    return "person";
}

std::optional<SearchKind> searchKindFromRawValue(std::string_view text) {
    for (const SearchKind kind : allSearchKinds) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace zt
