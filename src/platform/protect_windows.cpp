// Windows data protection for the current user, with the entropy as the extra input.
#ifdef _WIN32

#include <dpapi.h>
#include <windows.h>

#include "platform/protect.h"

namespace orv::platform {
namespace {

DATA_BLOB blob_of(std::string_view bytes) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return b;
}

// Copies the system's output out, then wipes and frees it.
std::string take_output(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

}  // namespace

std::expected<std::string, ProtectFailure> protect_data(std::string_view plaintext, std::string_view entropy) {
  DATA_BLOB in = blob_of(plaintext);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out) ||
      out.pbData == nullptr)
    return std::unexpected(ProtectFailure::Failed);
  return take_output(out);
}

std::expected<std::string, ProtectFailure> unprotect_data(std::string_view sealed, std::string_view entropy) {
  DATA_BLOB in = blob_of(sealed);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out) ||
      out.pbData == nullptr)
    return std::unexpected(ProtectFailure::Failed);
  return take_output(out);
}

}  // namespace orv::platform

#endif
