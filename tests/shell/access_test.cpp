/*
 * Checks how permission names are built from command names, how a caller's permissions are
 * decided, and how shared state is looked up. A permission is granted only through a capability
 * that fits the caller's window and origin. State is keyed by its type, so each type can be
 * registered once.
 */
#include "shell/access.h"

#include <gtest/gtest.h>

#include "shell/state.h"

using namespace shell;

TEST(Access, PermissionNames) {
  EXPECT_EQ(allow_permission("local_new_session"), "allow-local-new-session");
  EXPECT_EQ(deny_permission("create_with_password"), "deny-create-with-password");
  EXPECT_EQ(allow_permission("send"), "allow-send");
}

TEST(Access, CapabilitiesApplyByWindowAndOrigin) {
  const std::vector<Capability> caps = {
      {"workbench", {"main"}, true, {"allow-local-send", "core:event:allow-listen"}},
      {"extra", {"main"}, true, {"deny-local-cancel", "allow-local-cancel"}},
      {"remote-ok", {"viewer"}, false, {"allow-ping"}},
  };
  struct Row {
    Caller caller;
    std::string permission;
    bool granted;
  };
  // No capability names allow-bootstrap, so it is refused by default. The "extra" capability both
  // denies and allows the same command, which shows that a deny holds even beside its own allow.
  const std::vector<Row> rows = {
      {{"main", true}, "allow-local-send", true},
      {{"main", false}, "allow-local-send", false},  // a remote page in main gets nothing
      {{"chat", true}, "allow-local-send", false},
      {{"main", true}, "allow-bootstrap", false},
      {{"main", true}, "allow-local-cancel", false},  // deny wins
      {{"main", true}, "core:event:allow-listen", true},
      {{"main", true}, "core:event:allow-unlisten", false},
      {{"viewer", false}, "allow-ping", true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(is_granted(caps, r.caller, r.permission), r.granted) << r.caller.window << " " << r.permission;
}

TEST(StateRegistry, LookUpByType) {
  StateRegistry states;
  states.manage(std::make_shared<int>(7));
  states.manage(std::make_shared<std::string>("x"));
  EXPECT_EQ(*states.get<int>(), 7);
  EXPECT_EQ(*states.get<std::string>(), "x");
  EXPECT_EQ(states.get<double>(), nullptr);
}

TEST(StateRegistryDeathTest, SecondRegistrationOfATypeStopsStartUp) {
  // The statement runs in a child process, so its end does not stop the other tests; the text is
  // matched against what it writes to stderr.
  EXPECT_DEATH(
      {
        StateRegistry states;
        states.manage(std::make_shared<int>(1));
        states.manage(std::make_shared<int>(2));
      },
      "registered twice");
}
