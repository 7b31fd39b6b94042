/*
 * Splits a Session value at semicolons into the identifier and its parameters, of which only the
 * timeout is kept: "abc; Timeout=60" gives "abc" and 60.
 */
#include "ZTRTSP/SessionHeader.hpp"

#include "ZTFoundation/TextUtil.hpp"

namespace zt {

std::optional<SessionHeader> SessionHeader::parse(std::string_view value) {
    const auto pieces = text::split(value, ';');
    if (pieces.empty()) return std::nullopt;
    const std::string_view id = text::trimSpacesAndTabs(pieces[0]);
    if (id.empty()) return std::nullopt;
    SessionHeader header{std::string(id), std::nullopt};
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto parts = text::split(text::trimSpacesAndTabs(pieces[i]), '=', true, 1);
        if (parts.size() != 2) continue;
        if (text::toLower(text::trimSpacesAndTabs(parts[0])) != "timeout") continue;
        // An unreadable number does not end the search, so the first timeout that can be read
        // counts.
        if (const auto seconds = text::parseInt64(text::trimSpacesAndTabs(parts[1]))) {
            header.timeoutSeconds = seconds;
            break;
        }
    }
    return header;
}

}  // namespace zt
