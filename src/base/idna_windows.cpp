// The IDNA backend on Windows: the system's own ICU (icu.dll, Windows 10 1903 and later), which
// runs the same UTS #46 processing as the Linux build. Where it is missing, IdnToAscii, whose
// IDNA2003 rules refuse or map a few domains differently.
#include <windows.h>

#include <climits>
#include <cstdint>

#include "base/idna.h"
#include "base/utf16.h"

namespace orv::idna {
namespace {

// The few pieces of ICU's C interface used here; icu.dll exports them under these plain names.
struct UIDNA;
using UErrorCode = int;
constexpr UErrorCode kZeroError = 0;
constexpr UErrorCode kBufferOverflow = 15;
struct UIDNAInfo {
  std::int16_t size;
  std::int8_t is_transitional_different;
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};
constexpr std::uint32_t kCheckBidi = 4, kCheckContextJ = 8, kNontransitionalToAscii = 0x10;
// Empty label, label too long, domain too long, leading and trailing hyphen, hyphens at 3 and 4.
constexpr std::uint32_t kIgnored = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20;

using OpenFn = UIDNA* (*)(std::uint32_t options, UErrorCode* status);
using ToAsciiFn = std::int32_t (*)(const UIDNA* idna, const char* name, std::int32_t length, char* dest,
                                   std::int32_t capacity, UIDNAInfo* info, UErrorCode* status);

struct SystemIcu {
  UIDNA* idna = nullptr;
  ToAsciiFn to_ascii = nullptr;
};

const SystemIcu& system_icu() {
  static const SystemIcu icu = [] {
    SystemIcu s;
    // From the system folder only, never from beside the program.
    const HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return s;
    const auto open = reinterpret_cast<OpenFn>(reinterpret_cast<void*>(GetProcAddress(module, "uidna_openUTS46")));
    const auto to_ascii =
        reinterpret_cast<ToAsciiFn>(reinterpret_cast<void*>(GetProcAddress(module, "uidna_nameToASCII_UTF8")));
    if (open == nullptr || to_ascii == nullptr) return s;
    UErrorCode status = kZeroError;
    UIDNA* idna = open(kCheckBidi | kCheckContextJ | kNontransitionalToAscii, &status);
    if (status > kZeroError || idna == nullptr) return s;
    s.idna = idna;
    s.to_ascii = to_ascii;
    return s;
  }();
  return icu;
}

std::optional<std::string> icu_to_ascii(const SystemIcu& icu, std::string_view domain) {
  if (domain.size() > INT32_MAX / 4 - 64) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  while (true) {
    UErrorCode status = kZeroError;
    UIDNAInfo info{};
    info.size = sizeof info;
    const std::int32_t len = icu.to_ascii(icu.idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                          static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == kBufferOverflow) {
      out.resize(static_cast<std::size_t>(len) + 1);
      continue;
    }
    if (status > kZeroError || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
}

std::optional<std::wstring> nls_call(decltype(&IdnToAscii) fn, std::wstring_view in) {
  if (in.empty() || in.size() > INT_MAX) return std::nullopt;
  const int in_len = static_cast<int>(in.size());
  const int needed = fn(0, in.data(), in_len, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  const int len = fn(0, in.data(), in_len, out.data(), needed);
  if (len <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

wchar_t ascii_lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

bool is_punycode_label(std::wstring_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == L'x' && ascii_lower(label[1]) == L'n' && label[2] == L'-' &&
         label[3] == L'-';
}

// IDNA2003 through the system's IdnToAscii, brought closer to UTS #46: labels that were ASCII
// already come back unchanged, so they are lower-cased here, and a Punycode label must decode to
// text that encodes back to that very label.
std::optional<std::string> nls_to_ascii(std::string_view domain) {
  const auto utf16 = text::utf8_to_utf16(domain);
  if (!utf16) return std::nullopt;
  const auto ascii = nls_call(&IdnToAscii, std::wstring(utf16->begin(), utf16->end()));
  if (!ascii) return std::nullopt;
  std::string out;
  std::wstring_view rest = *ascii;
  while (true) {
    const auto dot = rest.find(L'.');
    std::wstring label(rest.substr(0, dot));
    for (auto& c : label) c = ascii_lower(c);
    if (is_punycode_label(label)) {
      const auto decoded = nls_call(&IdnToUnicode, label);
      const auto again = decoded ? nls_call(&IdnToAscii, *decoded) : std::nullopt;
      if (!again) return std::nullopt;
      std::wstring lowered = *again;
      for (auto& c : lowered) c = ascii_lower(c);
      if (lowered != label) return std::nullopt;
    }
    for (const wchar_t c : label) {
      if (c >= 0x80) return std::nullopt;
      out.push_back(static_cast<char>(c));
    }
    if (dot == std::wstring_view::npos) break;
    out.push_back('.');
    rest.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> to_ascii(std::string_view domain) {
  if (const auto& icu = system_icu(); icu.idna != nullptr) return icu_to_ascii(icu, domain);
  return nls_to_ascii(domain);
}

std::string_view backend() { return system_icu().idna != nullptr ? "icu" : "IdnToAscii"; }

}  // namespace orv::idna
