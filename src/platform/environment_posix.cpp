/*
 * Reads variables with getenv and copies each value out, so that a later change to the environment
 * cannot alter a result; the Unicode path goes through the text reader and shares its UTF-8 check.
 */
#include <cstdlib>

#include "base/text.h"
#include "platform/environment.h"

namespace orv::platform {

std::optional<std::filesystem::path> environment_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> environment_unicode_path(const char* name) {
  auto text = environment_text(name);
  if (!text) return std::nullopt;
  return std::filesystem::path(std::move(*text));
}

std::optional<std::string> environment_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace orv::platform
