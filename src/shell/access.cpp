/*
 * Decides whether a window may use a permission, and words the refusals. Permission names are
 * derived from command names, and is_granted looks for them, and for their deny forms, in the
 * capabilities that apply to the caller. Nothing is kept between calls.
 */
#include "shell/access.h"

#include <algorithm>

namespace shell {
namespace {

std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// A capability that fails here is skipped whole, so its deny entries do not count for this caller
// either.
bool applies(const Capability& c, const Caller& caller) {
  if (c.local_only && !caller.local) return false;
  return std::find(c.windows.begin(), c.windows.end(), caller.window) != c.windows.end();
}

std::string deny_form(std::string_view permission) {
  // "allow-x" → "deny-x"; "core:event:allow-listen" → "core:event:deny-listen".
  std::string p(permission);
  // In "core:event:allow-listen" the match is at 11: the first 11 characters stay, "deny-"
  // follows, and the text from 17 (11 + 6, the length of "allow-") ends it.
  const auto at = p.rfind("allow-");
  // The empty result tells is_granted that there is no deny form to look for.
  if (at == std::string::npos) return {};
  return p.substr(0, at) + "deny-" + p.substr(at + 6);
}

}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_permission(std::string_view command) { return "deny-" + dashed(command); }

bool is_granted(const std::vector<Capability>& capabilities, const Caller& caller, std::string_view permission) {
  const std::string deny = deny_form(permission);
  bool allowed = false;
  for (const auto& c : capabilities) {
    if (!applies(c, caller)) continue;
    for (const auto& p : c.permissions) {
      // A deny ends the search at once, while an allow is only noted, because a later entry or
      // capability may still deny it. The order of the lists therefore never changes the answer.
      if (!deny.empty() && p == deny) return false;
      if (p == permission) allowed = true;
    }
  }
  return allowed;
}

bool holds_any_capability(const std::vector<Capability>& capabilities, const Caller& caller) {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const Capability& c) { return applies(c, caller); });
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed here.";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found."; }

std::string argument_error_text(std::string_view command, std::string_view key) {
  return "Invalid arguments for command " + std::string(command) + ": " + std::string(key) +
         " is missing or has the wrong type.";
}

}  // namespace shell
