/*
 * Computes a keyed 64-bit hash over bytes that may arrive in pieces. Each full eight-byte word
 * goes through one round and leftover bytes wait in a tail, so how the input is split among writes
 * does not change the result.
 */
#include "base/siphash.h"

#include <bit>
#include <cstring>

namespace orv {
namespace {

inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  // Words are read as little-endian on every host, so the hash does not depend on the machine.
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += size;
  // Fill the pending word first.
  while (ntail_ != 0 && size != 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
    --size;
    if (++ntail_ == 8) {
      v3_ ^= tail_;
      round(v0_, v1_, v2_, v3_);
      v0_ ^= tail_;
      tail_ = 0;
      ntail_ = 0;
    }
  }
  // The tail is empty here or the input is used up, so whole words can be read straight from the
  // input.
  while (size >= 8) {
    const std::uint64_t m = load_le64(p);
    v3_ ^= m;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
    p += 8;
    size -= 8;
  }
  while (size != 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_++);
    --size;
  }
}

std::uint64_t SipHasher13::finish() const {
  // Works on copies, so more bytes may be written after a result is taken.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // Only the low byte of the length survives the shift: after 257 bytes it contributes 1.
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipHasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace orv
