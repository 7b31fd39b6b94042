/*
 * Searches and edits the ordered field list by linear scans that ignore the case of names. value
 * and cseq take the first match through indexOf, while values and set deal with all matches.
 */
#include "ZTRTSP/RTSPHeaders.hpp"

#include <algorithm>

#include "ZTFoundation/TextUtil.hpp"

namespace zt {

std::optional<std::size_t> RTSPHeaders::indexOf(std::string_view name) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (text::equalsIgnoringCase(fields[i].name, name)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> RTSPHeaders::value(std::string_view name) const {
    if (const auto index = indexOf(name)) return fields[*index].value;
    return std::nullopt;
}

std::vector<std::string> RTSPHeaders::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& field : fields) {
        if (text::equalsIgnoringCase(field.name, name)) out.push_back(field.value);
    }
    return out;
}

// Erasing comes first, as name is moved from in the next step and the new field must not be erased
// with the old ones.
void RTSPHeaders::set(std::string name, std::string value) {
    std::erase_if(fields, [&](const Field& field) { return text::equalsIgnoringCase(field.name, name); });
    fields.push_back({std::move(name), std::move(value)});
}

void RTSPHeaders::append(std::string name, std::string value) {
    fields.push_back({std::move(name), std::move(value)});
}

// Gives nullopt when the field is missing or its trimmed text does not parse as an integer.
std::optional<std::int64_t> RTSPHeaders::cseq() const {
    const auto index = indexOf("CSeq");
    if (!index) return std::nullopt;
    return text::parseInt64(text::trimSpacesAndTabs(fields[*index].value));
}

// Depends on field order and on the case of names, in line with operator==.
std::size_t RTSPHeaders::hashValue() const {
    std::size_t seed = fields.size();
    for (const auto& field : fields) {
        for (const auto* part : {&field.name, &field.value}) {
            seed ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        }
    }
    return seed;
}

}  // namespace zt
