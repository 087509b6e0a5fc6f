// Small JSON documents kept encrypted for the current user, one file per item in the
// application data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "session/failure.h"

namespace orv::session {

// The largest item file that is read at all.
inline constexpr std::uintmax_t kMaxItemFile = 131072;

// The tag in front of every item's entropy; changing it makes every saved item unreadable.
inline constexpr std::string_view kEntropyTag = "com.nerith.orvessa.desktop.secure-item.v1";

// The item's file: letters, digits, "-" and "_" stay, "." and ":" become "_", anything else makes
// the name invalid; 1 to 128 bytes, then ".bin".
std::optional<std::filesystem::path> secure_item_path(const std::filesystem::path& folder, std::string_view name);

// Nothing when there is no such item.
std::expected<std::optional<json::Json>, SessionFailure> read_secure_item(const std::filesystem::path& folder,
                                                                          std::string_view name);

// Replaces the item. The new content is written to a temporary file beside it and renamed over it,
// so a crash or a full disk leaves the previous item whole.
std::expected<void, SessionFailure> write_secure_item(const std::filesystem::path& folder, std::string_view name,
                                                      const json::Json& value);

// Deletes every ".bin" file of the folder (the extension compared case-sensitively); false when
// some deletion failed. A missing folder has nothing to delete.
bool clear_secure_items(const std::filesystem::path& folder);

}  // namespace orv::session
