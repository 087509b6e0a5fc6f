#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "platform/random.h"

namespace orv::platform {
namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

// The system's own generator, which cannot fail once resolved. Looked up at run time: it is not
// in any import library, and some systems (Wine among them) do not export it.
ProcessPrngFn process_prng() {
  static const ProcessPrngFn fn = [] {
    const HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return ProcessPrngFn{};
    return reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
  }();
  return fn;
}

}  // namespace

void fill_random(std::span<std::uint8_t> out) {
  if (const auto prng = process_prng()) {
    if (prng(out.data(), out.size())) return;
    std::abort();
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      // Without a random source nothing secret can be made; stopping beats weak keys.
      std::abort();
    done += chunk;
  }
}

}  // namespace orv::platform
