/*
 * Reads, replaces and removes files through POSIX descriptors, retrying reads and writes that a
 * signal interrupts. A replacement keeps a fixed order: write the temporary, sync it, close it,
 * rename it, sync the folder. Syncing before the rename keeps a crash from leaving the target's
 * name on content that never reached the disk. The small-file reader gives out bytes only when it
 * met the end of the file within the limit.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/test_hooks.h"

namespace orv::platform {
namespace {

// Writes all of `bytes` to `fd`; false on any failure.
bool write_all(int fd, std::string_view bytes) {
  // One write may take only part: if 4 of 10 bytes go out, the next round offers the other 6.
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

}  // namespace

bool create_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(folder.parent_path(), ec);
  // EEXIST is let through because another process may have made the folder meanwhile; the check
  // below still fails when the name belongs to a file.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return std::filesystem::is_directory(folder, ec);
}

SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit) {
  // Without blocking on a pipe or a device; the checks below refuse those anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    struct stat info {};
    return {::stat(path.c_str(), &info) == 0 ? SmallFile::State::Refused : SmallFile::State::Missing, {}};
  }
  SmallFile file{SmallFile::State::Refused, {}};
  struct stat info {};
  // The size is tested before any read, and the non-blocking flag, wanted only for the open, is
  // cleared again.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= limit &&
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
    char buffer[8192];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        file.state = SmallFile::State::Read;
        break;
      }
      file.bytes.append(buffer, static_cast<std::size_t>(n));
      if (file.bytes.size() > limit) break;  // it grew while we read
    }
  }
  ::close(fd);
  if (file.state != SmallFile::State::Read) file.bytes.clear();
  return file;
}

bool replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target, std::string_view bytes) {
  if (test_write_refused()) return false;
  // O_EXCL makes this fail when the temporary's name is already taken, and returning here leaves
  // that file alone.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  test_pause("before-rename");
  if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  sync_folder(target.parent_path());
  // The folder sync's result is not used: by now the target already holds the new content.
  return true;
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

int open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  // A read-only open succeeds on a directory, so it is turned away here.
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    // Set after the close, which may change errno itself.
    errno = EISDIR;
    return -1;
  }
  return fd;
}

long read_some(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

void close_file(int fd) { ::close(fd); }

}  // namespace orv::platform
