#include <windows.h>

#include "base/utf16.h"
#include "platform/environment.h"

namespace orv::platform {
namespace {

// The variable's UTF-16 value, read from the process environment itself (the C library's copy
// would be in the ANSI code page); none when unset. An empty value is a value.
std::optional<std::wstring> read_variable(const char* name) {
  std::wstring wide_name;
  for (const char* p = name; *p != '\0'; ++p) wide_name.push_back(static_cast<wchar_t>(*p));
  std::wstring value(64, L'\0');
  while (true) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
}

std::u16string_view as_utf16(const std::wstring& s) { return {reinterpret_cast<const char16_t*>(s.data()), s.size()}; }

}  // namespace

std::optional<std::filesystem::path> environment_path(const char* name) {
  auto value = read_variable(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

std::optional<std::filesystem::path> environment_unicode_path(const char* name) {
  auto value = read_variable(name);
  if (!value || !text::is_valid_utf16(as_utf16(*value))) return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

std::optional<std::string> environment_text(const char* name) {
  const auto value = read_variable(name);
  if (!value) return std::nullopt;
  return text::utf16_to_utf8(as_utf16(*value));
}

}  // namespace orv::platform
