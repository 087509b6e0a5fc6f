// Bytes from the operating system's cryptographic random source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::platform {

void fill_random(std::span<std::uint8_t> out);

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> out;
  fill_random(out);
  return out;
}

}  // namespace orv::platform
