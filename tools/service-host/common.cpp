/*
 * Gives the rest of the host its basic tools for random text, UUID checks, time, digests, UTF-8
 * text and file replacement. The functions keep no state between calls, so they need no set order.
 * Both random generators draw on random_bytes, which throws when the library yields no bytes, so
 * neither hands back weak or short output.
 */
#include "common.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace service_host {
namespace {

std::vector<unsigned char> random_bytes(std::size_t n) {
  std::vector<unsigned char> out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no randomness");
  return out;
}

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string random_text(std::size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The alphabet has exactly 64 characters, so the low six bits of a byte pick one evenly: four
  // byte values lead to each character.
  for (unsigned char b : random_bytes(length)) out.push_back(kAlphabet[b & 63]);
  return out;
}

// 250 is the largest multiple of ten a byte can reach, so bytes 250 to 255 are thrown away: 137
// gives 7, 253 gives nothing. Another batch is drawn while digits are missing.
std::string random_digits(std::size_t length) {
  std::string out;
  // Rejection keeps every digit equally likely.
  while (out.size() < length)
    for (unsigned char b : random_bytes(length))
      if (b < 250 && out.size() < length) out.push_back(static_cast<char>('0' + b % 10));
  return out;
}

bool is_reference(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !is_hex_lower(t[i])) return false;
  }
  // Index 14 holds the version digit and index 19 the variant, whose top bits 10 leave only 8, 9,
  // a or b.
  return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

std::int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // Only lead bytes are counted, and the loop stops on the lead byte after the last wanted
  // character. For "aéb" and count 2 it stops at byte 3, keeping both bytes of é.
  for (std::size_t seen = 0; end < text.size(); ++end) {
    if (is_continuation(static_cast<unsigned char>(text[end]))) continue;
    if (seen++ == count) break;
  }
  return std::string(text.substr(0, end));
}

std::size_t count_characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (!is_continuation(static_cast<unsigned char>(c))) ++n;
  return n;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view content, bool secret) {
  const auto tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  if (secret) ::chmod(tmp.c_str(), 0600);
  std::filesystem::rename(tmp, path);
}

}  // namespace service_host
