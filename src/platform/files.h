// The file operations the program's own folder and its configuration need, in each system's form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

// Creates `folder` and its missing parents; the folder itself only for this user where the
// system has file modes (on Windows the folder below LOCALAPPDATA is the user's already). True
// when it is a folder afterwards.
bool create_private_folder(const std::filesystem::path& folder);

// A small file of the program's own. It is opened first and checked on what was opened, never
// checked by name and then opened (the name may lead elsewhere by then, to a pipe that would
// block the read, say). Missing: the file has no attributes at all (missing folder or file, no
// access). Refused: not a regular file, more than `limit` bytes, or unreadable.
struct SmallFile {
  enum class State { Missing, Read, Refused };
  State state = State::Missing;
  std::string bytes;
};
SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit);

// Writes `bytes` to the new file `temporary`, flushes it to the disk and renames it over `target`,
// so that at every moment `target` holds either its old content or the new one. The temporary is
// removed on failure. Only this user may read the file where the system has file modes.
bool replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target, std::string_view bytes);

// Deletes a file; a directory (or anything but a file) is a failure.
bool remove_file(const std::filesystem::path& path);

// Opens a file for reading in binary; -1 for a directory or any failure, with errno ENOENT when it
// does not exist.
int open_for_reading(const std::filesystem::path& path);
// One read of at most `size` bytes: the count, 0 at the end, -1 on an error. Interruptions are
// retried.
long read_some(int fd, char* buffer, std::size_t size);
void close_file(int fd);

}  // namespace orv::platform
