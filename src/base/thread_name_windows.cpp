#include <windows.h>

#include "base/sync.h"
#include "base/utf16.h"

namespace orv {

void set_current_thread_name(std::string_view name) {
  // Looked up at run time: systems before Windows 10 1607 have no thread descriptions.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr) return;
  const auto wide = text::utf8_to_utf16(name);
  if (!wide) return;
  const std::wstring terminated(wide->begin(), wide->end());
  set_description(GetCurrentThread(), terminated.c_str());
}

}  // namespace orv
