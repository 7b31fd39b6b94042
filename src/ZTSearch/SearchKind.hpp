// The kinds of scene event a search can ask for.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace zt {

// Declared in the order in which all kinds are listed.
enum class SearchKind { person, vehicle, package, pet, vehicleDeparture };

inline constexpr std::array<SearchKind, 5> allSearchKinds{SearchKind::person, SearchKind::vehicle,
                                                          SearchKind::package, SearchKind::pet,
                                                          SearchKind::vehicleDeparture};

std::string_view rawValue(SearchKind kind);
// Exact and case-sensitive: "Person" gives no kind.
std::optional<SearchKind> searchKindFromRawValue(std::string_view text);

}  // namespace zt

template <>
struct std::hash<zt::SearchKind> {
    std::size_t operator()(zt::SearchKind kind) const noexcept {
        return std::hash<std::string_view>{}(zt::rawValue(kind));
    }
};
