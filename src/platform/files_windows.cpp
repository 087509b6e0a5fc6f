/*
 * Does the file operations on Win32 handles, except for the chunked reader, which works on C
 * runtime descriptors. A small owner class closes each handle when its function returns. Replacing
 * a file closes the handle earlier, because the temporary is opened with no sharing and could be
 * neither renamed nor deleted while it is open.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"

namespace orv::platform {
namespace {

// Owns one handle, with INVALID_HANDLE_VALUE, CreateFileW's failure result, standing for none. It
// cannot be copied, as two owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool close() {
    const bool ok = CloseHandle(h_) != 0;
    // Cleared even when closing failed, so that the destructor does not close it again.
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes its count as a DWORD, so each call is held to 1 GiB: 2.5 GiB needs at least
    // three rounds.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool create_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  // The error is not looked at; the check below decides, so a folder made by another process
  // meanwhile counts as success.
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit) {
  // Shared for reading only: the open fails while another process has the file open for writing,
  // and that shows as Refused.
  Handle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    // Attributes that can still be read mean a file that is there but would not open.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const bool there = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
    return {there ? SmallFile::State::Refused : SmallFile::State::Missing, {}};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
  if (!GetFileInformationByHandle(file.get(), &info) || GetFileType(file.get()) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      ((static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) > limit)
    return {SmallFile::State::Refused, {}};
  SmallFile out{SmallFile::State::Refused, {}};
  char buffer[8192];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) break;
    // A successful read of no bytes is the end of the file, the one way to reach Read.
    if (n == 0) {
      out.state = SmallFile::State::Read;
      break;
    }
    out.bytes.append(buffer, n);
    if (out.bytes.size() > limit) break;
  }
  if (out.state != SmallFile::State::Read) out.bytes.clear();
  return out;
}

bool replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target, std::string_view bytes) {
  // CREATE_NEW fails when the temporary's name is taken, and that file is left in place.
  Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  const bool written = write_all(file.get(), bytes) && FlushFileBuffers(file.get());
  const bool closed = file.close();
  // Write-through: the call returns once the rename is on the disk.
  if (!written || !closed ||
      !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

bool remove_file(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) != 0; }

int open_for_reading(const std::filesystem::path& path) {
  // A directory cannot be opened this way at all.
  return _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long read_some(int fd, char* buffer, std::size_t size) {
  // Held to 1 GiB so that the count fits the int that _read returns; a caller asking for more gets
  // a shorter read.
  const unsigned int chunk = static_cast<unsigned int>(std::min<std::size_t>(size, 1u << 30));
  const int n = _read(fd, buffer, chunk);
  return n < 0 ? -1 : n;
}

void close_file(int fd) { _close(fd); }

}  // namespace orv::platform
