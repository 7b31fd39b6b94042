// 128-bit identifiers: random version 4, text form upper case with hyphens
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F") as used in stored paths and keys.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zt {

class UUID {
  public:
    using Bytes16 = std::array<std::uint8_t, 16>;

    UUID() = default;  // all zero
    explicit UUID(const Bytes16& bytes) : bytes_(bytes) {}

    static UUID random();
    // Accepts the hyphenated 36-character form in either case.
    static std::optional<UUID> parse(std::string_view text);

    std::string toString() const;
    const Bytes16& bytes() const { return bytes_; }
    bool isNil() const;

    auto operator<=>(const UUID&) const = default;

  private:
    Bytes16 bytes_{};
};

}  // namespace zt

template <>
struct std::hash<zt::UUID> {
    std::size_t operator()(const zt::UUID& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes()) h = h * 131 + b;
        return h;
    }
};
