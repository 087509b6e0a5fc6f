// Windows data protection for the current user, with the entropy text as the extra input.
#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>

#include <limits>

#include "platform/protect.h"

namespace orv::platform {
namespace {

bool fits(std::string_view bytes) { return bytes.size() <= std::numeric_limits<DWORD>::max(); }

DATA_BLOB blob_of(std::string_view bytes) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return b;
}

// The system's output buffer: wiped, then freed, however the copy went.
class SystemOutput {
 public:
  explicit SystemOutput(DATA_BLOB& blob) : blob_(blob) {}
  ~SystemOutput() {
    if (blob_.pbData == nullptr) return;
    SecureZeroMemory(blob_.pbData, blob_.cbData);
    LocalFree(blob_.pbData);
  }
  SystemOutput(const SystemOutput&) = delete;
  SystemOutput& operator=(const SystemOutput&) = delete;
  std::string copy() const { return std::string(reinterpret_cast<const char*>(blob_.pbData), blob_.cbData); }

 private:
  DATA_BLOB& blob_;
};

}  // namespace

// Current user (no machine-wide flag), no description, no prompt, never any user interface.
std::expected<std::string, ProtectFailure> protect_data(std::string_view plaintext, std::string_view entropy) {
  if (!fits(plaintext) || !fits(entropy)) return std::unexpected(ProtectFailure::Failed);
  DATA_BLOB in = blob_of(plaintext);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB out{};
  const BOOL ok = CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  SystemOutput output(out);
  if (!ok || out.pbData == nullptr) return std::unexpected(ProtectFailure::Failed);
  return output.copy();
}

std::expected<std::string, ProtectFailure> unprotect_data(std::string_view sealed, std::string_view entropy) {
  if (!fits(sealed) || !fits(entropy)) return std::unexpected(ProtectFailure::Failed);
  DATA_BLOB in = blob_of(sealed);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB out{};
  const BOOL ok = CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  SystemOutput output(out);
  if (!ok || out.pbData == nullptr) return std::unexpected(ProtectFailure::Failed);
  return output.copy();
}

}  // namespace orv::platform
