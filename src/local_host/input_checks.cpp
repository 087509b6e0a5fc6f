/*
 * Checks and normalises what the user typed before it goes into a request. Each function either
 * returns the value to use from then on, trimmed or canonical, or the failure that names the bad
 * input; nothing is cut down to fit a limit.
 */
#include "local_host/input_checks.h"

#include "base/text.h"
#include "base/uuid.h"

namespace orv::local_host {

std::expected<std::string, HostFailure> parse_task_id(std::string_view text) {
  const auto id = parse_uuid(text);
  if (!id) return std::unexpected(HostFailure::InvalidTask);
  std::string canonical = id->to_string();
  // Refuses other spellings that the UUID parser may accept. Upper-case letters pass, because the
  // input is lowered for the comparison, and the canonical text is returned.
  if (canonical != text::ascii_lower(text)) return std::unexpected(HostFailure::InvalidTask);
  return canonical;
}

std::expected<std::string, HostFailure> check_title(std::string_view title) {
  const std::string_view trimmed = text::trim_white_space(title);
  if (trimmed.empty() || trimmed.size() > 256) return std::unexpected(HostFailure::BadTitle);
  return std::string(trimmed);
}

std::expected<SendInput, HostFailure> check_send_options(std::string_view prompt,
                                                         const std::optional<std::string>& preset,
                                                         const std::optional<json::Json>& sampling) {
  const std::string_view trimmed = text::trim_white_space(prompt);
  // Measured in bytes after trimming, so 262144 bytes with spaces around them still pass.
  if (trimmed.empty() || trimmed.size() > 262144) return std::unexpected(HostFailure::BadPrompt);
  if (preset) {
    if (preset->empty() || preset->size() > 64) return std::unexpected(HostFailure::BadPreset);
    for (const char c : *preset) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return std::unexpected(HostFailure::BadPreset);
    }
  }
  // The limit applies to the serialised text, not to the number of members.
  if (sampling && (!sampling->is_object() || json::dump(*sampling).size() > 16384))
    return std::unexpected(HostFailure::BadSampling);
  return SendInput{std::string(trimmed), preset, sampling};
}

}  // namespace orv::local_host
