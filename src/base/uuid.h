// UUIDs in their canonical 36-character text form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Canonical lower-case 8-4-4-4-12 text.
  std::string to_string() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A version-4 UUID from 16 random bytes: the version and variant bits are set.
Uuid uuid_v4_from_bytes(const std::array<std::uint8_t, 16>& random);

// Parses exactly the canonical 8-4-4-4-12 form, hexadecimal digits in either case.
// Braced, URN and 32-digit forms are refused.
std::optional<Uuid> parse_uuid(std::string_view text);

// The strict reference form: lower-case hexadecimal, '-' at 8/13/18/23,
// '4' at 14 and one of "89ab" at 19.
bool is_conversation_reference(std::string_view text);

}  // namespace orv
