// The page assets compiled into a program: each file stored Brotli-compressed with its path,
// type and size, decompressed when first served.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Asset {
  std::string path;                       // "/index.html"
  std::string mime;                       // "text/html; charset=utf-8"
  const unsigned char* brotli = nullptr;  // compressed bytes
  std::size_t brotli_size = 0;
  std::size_t size = 0;  // decompressed size
};

// Decompresses one asset; nothing when the data is damaged or not exactly the stated size.
std::optional<std::string> decompress_asset(const Asset& asset);

// The asset a request path names ("" and "/" name "/index.html"); nothing when none does.
const Asset* find_asset(const std::vector<Asset>& assets, std::string_view path);

}  // namespace shell
