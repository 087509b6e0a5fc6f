// SipHash-1-3 (one compression round, three finalisation rounds), 64-bit output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orv {

class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0, std::uint64_t k1);

  void write(const void* data, std::size_t size);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  void write_byte(std::uint8_t b) { write(&b, 1); }
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // pending bytes, little-endian
  std::size_t ntail_ = 0;     // how many bytes are pending (0..7)
  std::uint64_t length_ = 0;  // total bytes written
};

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace orv
