#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace shell {

std::optional<std::string> decompress_asset(const Asset& asset) {
  if (asset.brotli == nullptr) return std::nullopt;
  // Streaming decode, so that a stream that would run past the stated size is caught without
  // writing beyond the buffer, and one that ends early is caught too.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out(asset.size, '\0');
  std::size_t in_left = asset.brotli_size;
  const std::uint8_t* in = asset.brotli;
  std::size_t out_left = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next_out, nullptr);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_left != 0 || in_left != 0) return std::nullopt;
  return out;
}

const Asset* find_asset(const std::vector<Asset>& assets, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& a : assets)
    if (a.path == path) return &a;
  return nullptr;
}

}  // namespace shell
