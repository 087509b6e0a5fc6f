#include "session/secure_store.h"

#include "platform/files.h"
#include "platform/protect.h"
#include "platform/random.h"
#include "platform/wipe.h"

namespace orv::session {
namespace {

std::string entropy_of(std::string_view name) { return std::string(kEntropyTag) + ":" + std::string(name); }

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
  // 2.-4. The whole file, checked as it was opened: no attributes at all (missing folder or file,
  // no access) is no such item; anything but a regular file, or one too large to be ours, is
  // damaged and left unread.
  const auto sealed = platform::read_small_file(*path, kMaxItemFile);
  if (sealed.state == platform::SmallFile::State::Missing) return std::optional<json::Json>();
  if (sealed.state == platform::SmallFile::State::Refused) return std::unexpected(SessionFailure::Damaged);
  // 5. Opened with the item's own entropy.
  auto plaintext = platform::unprotect_data(sealed.bytes, entropy_of(name));
  if (!plaintext) {
    // A key store out of reach says nothing about the item: it is not damaged.
    return std::unexpected(plaintext.error() == platform::ProtectFailure::Unavailable
                               ? SessionFailure::KeyStoreUnavailable
                               : SessionFailure::Damaged);
  }
  // 6. JSON.
  auto value = json::parse(*plaintext);
  platform::secure_wipe(*plaintext);
  if (!value) return std::unexpected(SessionFailure::Damaged);
  return std::optional<json::Json>(std::move(*value));
}

std::expected<void, SessionFailure> write_secure_item(const std::filesystem::path& folder, std::string_view name,
                                                      const json::Json& value) {
  // 1. The file.
  const auto path = secure_item_path(folder, name);
  if (!path) return std::unexpected(SessionFailure::NotAddressed);
  // 2. The folder.
  if (!platform::create_private_folder(folder)) return std::unexpected(SessionFailure::FolderNotCreated);
  // 3. The plaintext.
  std::string plaintext;
  try {
    plaintext = json::dump_strict(value);
  } catch (...) {
    return std::unexpected(SessionFailure::NotSaved);
  }
  // 4. Sealed with the item's own entropy.
  auto sealed = platform::protect_data(plaintext, entropy_of(name));
  platform::secure_wipe(plaintext);
  if (!sealed) return std::unexpected(SessionFailure::NotSaved);
  // 5. Beside the item, flushed and renamed over it: at every moment the item is either the old
  // content or the new one.
  if (!platform::replace_file(temporary_path(folder), *path, *sealed)) return std::unexpected(SessionFailure::NotSaved);
  return {};
}

bool clear_secure_items(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // Only a folder that is not there holds nothing to delete; one that cannot be opened or listed
  // (no access, no descriptor left) may still hold items.
  if (ec) return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
  bool all = true;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      all = false;  // the rest of the folder could not be listed, so it may still hold items
      break;
    }
    const auto& path = it->path();
    // Compared in the system's own characters: a name need not convert to any narrow form.
    using Chars = std::filesystem::path::string_type;
    const Chars file_name = path.filename().native();
    const auto dot = file_name.rfind(Chars::value_type('.'));
    if (dot == Chars::npos || file_name.compare(dot + 1, Chars::npos, Chars{'b', 'i', 'n'}) != 0) continue;
    // A directory named like an item counts as a deletion that failed.
    if (!platform::remove_file(path)) all = false;
  }
  return all;
}

}  // namespace orv::session
