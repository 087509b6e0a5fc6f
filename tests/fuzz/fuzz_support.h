// What the fuzz targets share: a property check that ends the run, the input as text, the
// expansion of run markers, and the cutting of an input into pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A property that does not hold ends the run, so that the fuzzer keeps the input.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// 0xC0 never occurs in UTF-8, so it marks a run: 0xC0 n b stands for (n + 1) * 4096 bytes b. A few
// input bytes reach the bounds of megabytes that a line or a body has.
inline std::string expand(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (static_cast<unsigned char>(in[i]) == 0xC0 && i + 2 < in.size()) {
      out.append((static_cast<std::size_t>(static_cast<unsigned char>(in[i + 1])) + 1) * 4096, in[i + 2]);
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// An input for a reader fed in pieces: a byte of options, a byte k, k piece sizes of two bytes
// (little-endian, used in turn, 0 read as 1), then the body. Pieces of a long body are at least
// 1/4096 of it, so that a body of megabytes is not fed byte by byte.
struct Pieces {
  std::uint8_t options = 0;
  std::vector<std::size_t> sizes;  // never empty
  std::string body;                // expanded
};

inline Pieces split_pieces(std::string_view in) {
  Pieces p;
  if (!in.empty()) {
    p.options = static_cast<std::uint8_t>(in[0]);
    in.remove_prefix(1);
  }
  std::size_t count = 0;
  if (!in.empty()) {
    count = static_cast<unsigned char>(in[0]) % 16;
    in.remove_prefix(1);
  }
  for (std::size_t i = 0; i < count && in.size() >= 2; ++i) {
    const std::size_t n =
        static_cast<unsigned char>(in[0]) | (static_cast<std::size_t>(static_cast<unsigned char>(in[1])) << 8);
    p.sizes.push_back(n == 0 ? 1 : n);
    in.remove_prefix(2);
  }
  if (p.sizes.empty()) p.sizes.push_back(1);
  p.body = expand(in);
  for (auto& n : p.sizes) n = std::max(n, p.body.size() / 4096);
  return p;
}

}  // namespace fuzz
