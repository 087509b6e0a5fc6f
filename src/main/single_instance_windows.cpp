// Windows: the folder's lock is a file beside it ("Orvessa.lock" next to the "Orvessa" folder)
// that one process at a time holds open with no sharing, and that goes when it is closed. A later process, program or
// tool, answers "busy"; bringing the holder's window forward is the shell's part, which Windows does not have yet.
#include "main/single_instance.h"

#include <windows.h>

#include <cstdio>

namespace orv::app {

std::pair<SingleInstance::Outcome, std::unique_ptr<SingleInstance>> SingleInstance::claim(
    const std::filesystem::path& folder, Role role) {
  // Beside the folder, in its base directory: that exists before the folder is made and stays
  // when it is removed.
  // Named after the folder's own name, not a hash of the path's text: Windows paths have many
  // spellings (case, short names, prefixes), and every one of them must meet the same file.
  const std::filesystem::path base = folder.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  const std::filesystem::path lock_path = base / (folder.filename().wstring() + L".lock");
  HANDLE lock = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED)
      return {Outcome::Busy, nullptr};
    std::fprintf(stderr, "Orvessa could not make sure that it runs only once for this folder.\n");
    return {Outcome::First, std::unique_ptr<SingleInstance>(new SingleInstance(-1, -1, -1, role))};
  }
  auto instance = std::unique_ptr<SingleInstance>(new SingleInstance(-1, -1, -1, role));
  instance->lock_handle_ = lock;
  return {Outcome::First, std::move(instance)};
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, int folder_fd, Role role)
    : lock_fd_(lock_fd), role_(role), listen_fd_(listen_fd), folder_fd_(folder_fd) {}

SingleInstance::~SingleInstance() {
  if (lock_handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(lock_handle_));
}

void SingleInstance::on_raise(std::function<void(const std::string& activation_token)> raise) {
  std::lock_guard<std::mutex> lock(mutex_);
  raise_ = std::move(raise);
}

void SingleInstance::serve() {}

}  // namespace orv::app
