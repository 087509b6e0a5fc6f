// Data protection for the current user: bytes sealed so that only this user on this computer,
// and only under the same entropy text, can open them again. On Windows this is the system's data
// protection; on Linux a per-user key in the Secret Service seals the bytes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orv::platform {

enum class ProtectFailure {
  Unavailable,  // no key store answered, or it is locked
  Failed,       // the bytes could not be sealed or opened (damaged, another user, another entropy)
};

std::expected<std::string, ProtectFailure> protect_data(std::string_view plaintext, std::string_view entropy);
std::expected<std::string, ProtectFailure> unprotect_data(std::string_view sealed, std::string_view entropy);

}  // namespace orv::platform
