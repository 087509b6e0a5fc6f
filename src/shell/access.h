// Which window may call what: capabilities and the permission names derived from commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // labels this capability applies to
  bool local_only = true;                // only the application's own pages, never remote origins
  std::vector<std::string> permissions;  // "allow-<command>", "deny-<command>", "core:event:allow-listen", ...
};

// Where a call comes from, as the shell sees it natively (never as the page claims).
struct Caller {
  std::string window;
  bool local = false;  // the window shows the application's own assets
};

// "allow-" / "deny-" followed by the command with '_' turned into '-'.
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

inline constexpr std::string_view kAllowListen = "core:event:allow-listen";
inline constexpr std::string_view kAllowUnlisten = "core:event:allow-unlisten";

// True when some capability that applies to the caller grants `permission` and none that
// applies denies it (a deny permission is the allow name with "deny-" in front).
bool is_granted(const std::vector<Capability>& capabilities, const Caller& caller, std::string_view permission);

// True when at least one capability applies to the caller (whatever it grants).
bool holds_any_capability(const std::vector<Capability>& capabilities, const Caller& caller);

// The shell's own refusal texts.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);
std::string argument_error_text(std::string_view command, std::string_view key);

}  // namespace shell
