#include "session/secure_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/protect.h"
#include "platform/random.h"

namespace orv::session {
namespace {

std::string entropy_of(std::string_view name) { return std::string(kEntropyTag) + ":" + std::string(name); }

// Writes all of `bytes` to `fd`; false on any failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A fresh temporary name in the folder. It ends in ".bin", so a leftover after a crash is removed
// by sign-out, and it never maps from an item name (those have no "~"), so it is never read as one.
std::filesystem::path temporary_path(const std::filesystem::path& folder) {
  const auto bytes = platform::random_bytes<8>();
  std::string name = "~write-";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const auto b : bytes) {
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 15]);
  }
  return folder / (name + ".bin");
}

// Creates the folder and its missing parents; the folder itself only for this user.
bool create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return std::filesystem::is_directory(folder, ec);
}

}  // namespace

std::optional<std::filesystem::path> secure_item_path(const std::filesystem::path& folder, std::string_view name) {
  std::string mapped;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      mapped.push_back(c);
    } else if (c == '.' || c == ':') {
      mapped.push_back('_');
    } else {
      return std::nullopt;
    }
  }
  if (mapped.empty() || mapped.size() > 128) return std::nullopt;
  return folder / (mapped + ".bin");
}

std::expected<std::optional<json::Json>, SessionFailure> read_secure_item(const std::filesystem::path& folder,
                                                                          std::string_view name) {
  // 1. The file.
  const auto path = secure_item_path(folder, name);
  if (!path) return std::unexpected(SessionFailure::NotAddressed);
  // 2. No attributes at all (missing folder or file, no access): no such item.
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return std::optional<json::Json>();
  // 3. Too large to be ours: damaged, unread.
  if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > kMaxItemFile)
    return std::unexpected(SessionFailure::Damaged);
  // 4. The whole file.
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SessionFailure::Damaged);
  std::string sealed;
  char buffer[8192];
  bool read_ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_ok = false;
    if (n <= 0) break;
    sealed.append(buffer, static_cast<std::size_t>(n));
    if (sealed.size() > kMaxItemFile) read_ok = false;
    if (!read_ok) break;
  }
  ::close(fd);
  if (!read_ok) return std::unexpected(SessionFailure::Damaged);
  // 5. Opened with the item's own entropy.
  auto plaintext = platform::unprotect_data(sealed, entropy_of(name));
  if (!plaintext) return std::unexpected(SessionFailure::Damaged);
  // 6. JSON.
  auto value = json::parse(*plaintext);
  sodium_memzero(plaintext->data(), plaintext->size());
  if (!value) return std::unexpected(SessionFailure::Damaged);
  return std::optional<json::Json>(std::move(*value));
}

std::expected<void, SessionFailure> write_secure_item(const std::filesystem::path& folder, std::string_view name,
                                                      const json::Json& value) {
  // 1. The file.
  const auto path = secure_item_path(folder, name);
  if (!path) return std::unexpected(SessionFailure::NotAddressed);
  // 2. The folder.
  if (!create_folder(folder)) return std::unexpected(SessionFailure::FolderNotCreated);
  // 3. The plaintext.
  std::string plaintext;
  try {
    plaintext = json::dump(value);
  } catch (...) {
    return std::unexpected(SessionFailure::NotSaved);
  }
  // 4. Sealed with the item's own entropy.
  auto sealed = platform::protect_data(plaintext, entropy_of(name));
  sodium_memzero(plaintext.data(), plaintext.size());
  if (!sealed) return std::unexpected(SessionFailure::NotSaved);
  // 5. Beside the item, flushed, renamed over it, and the folder flushed: at every moment the
  // item is either the old content or the new one.
  const auto temporary = temporary_path(folder);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(SessionFailure::NotSaved);
  const bool written = write_all(fd, *sealed) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path->c_str()) != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(SessionFailure::NotSaved);
  }
  sync_folder(folder);
  return {};
}

bool clear_secure_items(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return true;  // nothing to delete
  bool all = true;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      all = false;  // the rest of the folder could not be listed, so it may still hold items
      break;
    }
    const auto& path = it->path();
    const std::string file_name = path.filename().string();
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos || file_name.compare(dot + 1, std::string::npos, "bin") != 0) continue;
    // A directory named like an item counts as a deletion that failed.
    if (::unlink(path.c_str()) != 0) all = false;
  }
  return all;
}

}  // namespace orv::session
