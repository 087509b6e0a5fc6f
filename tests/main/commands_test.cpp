/*
 * Tests the path of a command from the shell bridge to its body: lookup of the name, permission,
 * argument check, then the run on the pool. The Frame fixture registers an App for the direct
 * commands and a local app for the Work commands, and call() turns the bridge's callback into a
 * plain return value. Tests swap in their own direct bodies or change the App's state to reach a
 * given answer. The expected texts are exact, since they are what the caller receives.
 */
#include "main/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "main/app_state.h"

using namespace orv::app;
using orv::json::Json;
using namespace std::chrono_literals;

namespace {

// A controller that is never asked to reach the network here.
std::unique_ptr<orv::controller::Controller> test_controller() {
  return std::make_unique<orv::controller::Controller>(
      "/nonexistent", std::make_unique<orv::api::ServiceClient>(orv::api::ServiceClientSettings{}),
      orv::controller::new_reference());
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    // The local app is built from a failure in place of a configuration. Work commands can
    // therefore run here but answer with the missing data directory once they need it.
    states_->manage(app_);
    states_->manage(
        orv::local::make_local_app(std::unexpected(orv::local_host::HostFailure::NoAppData), nullptr, nullptr));
  }
  // Every permission this test needs is granted to main, so the frame itself is what is tested.
  shell::Bridge bridge(std::map<std::string, DirectBody> bodies = {}, std::vector<std::string> extra = {}) {
    // A copy of the real capability with the extra permissions added. It grants only the Work
    // commands by itself, so a test of a direct command must pass its "allow-" name.
    shell::Capability cap = workbench_capability();
    for (auto& e : extra) cap.permissions.push_back(e);
    return shell::Bridge(command_names(), make_command_handler(std::move(bodies)), {cap}, states_, pool_);
  }
  static shell::Outcome call(const shell::Bridge& b, const std::string& command, const Json& args,
                             shell::Caller caller = {"main", true}) {
    std::promise<shell::Outcome> p;
    // The callback holds a reference to the local promise. That works because get() below blocks
    // until the answer has been set.
    b.invoke(caller, command, args, [&p](shell::Outcome o) { p.set_value(std::move(o)); });
    return p.get_future().get();
  }

  std::shared_ptr<App> app_ = std::make_shared<App>();
  std::shared_ptr<shell::StateRegistry> states_ = std::make_shared<shell::StateRegistry>();
  std::shared_ptr<orv::BlockingPool> pool_ = std::make_shared<orv::BlockingPool>();
};

}  // namespace

// The shared names file drives the table and the capability; a change to it shows here.
TEST(CommandTable, NamesAndTheCapabilityComeFromTheSharedTable) {
  // Compared as a list, so the order of the names counts as well as their presence.
  EXPECT_EQ(command_names(),
            (std::vector<std::string>{"bootstrap", "send_code", "create_account", "create_with_password", "sign_in",
                                      "refresh", "open_conversation", "new_conversation", "send", "sign_out",
                                      "local_bootstrap", "local_new_session", "local_open_session", "local_send",
                                      "local_cancel", "local_consent", "local_request"}));
  const shell::Capability cap = workbench_capability();
  EXPECT_EQ(cap.identifier, "local-workbench");
  EXPECT_EQ(cap.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(cap.local_only);
  EXPECT_EQ(cap.permissions,
            (std::vector<std::string>{"allow-local-bootstrap", "allow-local-new-session", "allow-local-open-session",
                                      "allow-local-send", "allow-local-cancel", "allow-local-consent",
                                      "allow-local-request", "core:event:allow-listen", "core:event:allow-unlisten"}));
  // The "local_" prefix alone separates the two sides: a name without it is a direct command.
  for (const auto& name : command_names()) EXPECT_EQ(is_direct_command(name), !name.starts_with("local_")) << name;
}

TEST_F(Frame, AccessRule) {
  const auto b = bridge();
  EXPECT_TRUE(call(b, "local_bootstrap", Json::object()).has_value());
  // The command exists, but no permission for it was granted, so it gets a different text from the
  // unknown name further down.
  EXPECT_EQ(call(b, "bootstrap", Json::object()).error(), "Command bootstrap not allowed here.");
  EXPECT_EQ(call(b, "local_bootstrap", Json::object(), {"chat", false}).error(),
            "Command local_bootstrap not allowed here.");
  // The right window name is not enough: the capability is for local callers only, so the same
  // window is refused when the flag is false.
  EXPECT_EQ(call(b, "local_bootstrap", Json::object(), {"main", false}).error(),
            "Command local_bootstrap not allowed here.");
  EXPECT_EQ(call(b, "launch_missiles", Json::object()).error(), "Command launch_missiles not found.");
  for (const auto& name : command_names()) {
    const bool direct = is_direct_command(name);
    const auto outcome = call(b, name, Json::object());
    if (direct) {
      EXPECT_EQ(outcome.error(), "Command " + name + " not allowed here.");
    } else {
      // With empty arguments a Work command may still fail, but for its arguments or its body and
      // not for access.
      EXPECT_TRUE(outcome || outcome.error().find("not allowed") == std::string::npos) << name;
    }
  }
  EXPECT_EQ(command_names().size(), 17u);
}

TEST_F(Frame, ArgumentsAreCheckedBeforeTheBody) {
  // Signing in is a direct command, so it needs this permission for the call to get as far as the
  // argument check.
  const auto b = bridge({}, {"allow-sign-in"});
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Row {
    std::string command;
    Json args;
    std::string key;
  };
  // The message names the top-level argument even when the fault lies deeper: an unknown member
  // inside options is reported as "options". In the sign_in row the stray "secret" is not what is
  // reported, but the missing "password".
  const std::vector<Row> rows = {
      {"local_open_session", Json::object(), "sessionId"},
      {"local_open_session", {{"sessionId", 5}}, "sessionId"},
      {"local_new_session", {{"title", nullptr}}, "title"},
      {"local_consent", {{"sessionId", id}, {"epoch", -1}, {"requestId", id}, {"decision", "allow"}}, "epoch"},
      {"local_consent", {{"sessionId", id}, {"epoch", 1.5}, {"requestId", id}, {"decision", "allow"}}, "epoch"},
      {"local_consent", {{"sessionId", id}, {"epoch", 1}, {"requestId", id}, {"decision", "maybe"}}, "decision"},
      {"local_send", {{"sessionId", id}, {"options", {{"prompt", "p"}, {"extra", 1}}}}, "options"},
      {"local_request", {{"request", {{"operation", "detach"}}}}, "request"},
      {"sign_in", {{"email", "a@b.c"}, {"secret", "s"}}, "password"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(call(b, r.command, r.args).error(),
              "Invalid arguments for command " + r.command + ": " + r.key + " is missing or has the wrong type.")
        << r.args.dump();
  // Keys that are not listed are ignored.
  EXPECT_EQ(call(b, "local_open_session", {{"sessionId", id}, {"unused", true}}).error(),
            "The local application data directory is unavailable.");
}

TEST_F(Frame, StartUpProblemAnswersTheInitialSnapshot) {
  // The controller slot is empty in this test too, yet the answer is a snapshot and not the
  // storage error of the next test, so the start-up problem is looked at first.
  app_->startup_error = "This computer has no local application data folder.";
  const auto b = bridge({}, {"allow-bootstrap", "allow-send"});
  const std::string expected =
      R"({"configured":false,"signed_in":false,"email":"","email_draft":"","code_sent":false,)"
      R"("access_denied":false,"notice":"This computer has no local application data folder.",)"
      R"("session_id":"","pending_request":"","messages":[],"conversations":[]})";
  EXPECT_EQ(call(b, "bootstrap", Json::object()).value(), expected);
  // Even a command that would change something gets the same snapshot while the start-up problem
  // stands.
  EXPECT_EQ(call(b, "send", {{"text", "hello"}}).value(), expected);
}

TEST_F(Frame, EmptyControllerSlot) {
  const auto b = bridge({}, {"allow-refresh"});
  // With neither a start-up problem nor a controller there is nothing to run the command on, so
  // the call ends in an error.
  EXPECT_EQ(call(b, "refresh", Json::object()).error(), "Orvessa could not open local storage. Restart Orvessa.");
}

TEST_F(Frame, BodyThatThrowsPoisonsTheDirectSide) {
  **app_->controller->lock() = test_controller();
  std::map<std::string, DirectBody> bodies;
  bodies["refresh"] = [](orv::controller::Controller&, const Json&) -> shell::Outcome {
    throw std::runtime_error("internal fault");
  };
  bodies["new_conversation"] = [](orv::controller::Controller&, const Json&) -> shell::Outcome { return "{}"; };
  const auto b = bridge(bodies, {"allow-refresh", "allow-new-conversation"});
  // Shows that this body works before the fault, so the later error can only come from the
  // poisoned state.
  EXPECT_EQ(call(b, "new_conversation", Json::object()).value(), "{}");
  EXPECT_EQ(call(b, "refresh", Json::object()).error(), "That request could not be completed. Retry.");
  // A different command fails here, so the damage belongs to the shared controller state and not
  // to the command that threw.
  EXPECT_EQ(call(b, "new_conversation", Json::object()).error(),
            "The application state is unavailable. Restart Orvessa.");
  // The Work lane is not affected.
  EXPECT_TRUE(call(b, "local_bootstrap", Json::object()).has_value());
}

TEST_F(Frame, DirectCallsRunOneAfterTheOther) {
  **app_->controller->lock() = test_controller();
  // The first counts the bodies inside at the moment, the second keeps the highest count seen.
  std::atomic<int> running{0}, most{0};
  std::map<std::string, DirectBody> bodies;
  bodies["refresh"] = [&](orv::controller::Controller&, const Json&) -> shell::Outcome {
    const int now = ++running;
    most = std::max(most.load(), now);
    // Keeps the body busy long enough for the other calls to overlap with it if nothing held them
    // back.
    std::this_thread::sleep_for(100ms);
    --running;
    return "{}";
  };
  const auto b = bridge(bodies, {"allow-refresh"});
  std::vector<std::future<shell::Outcome>> calls;
  // std::launch::async starts each call at once on its own thread. A deferred call would run only
  // at get(), one by one, and the test would pass without proving anything.
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return call(b, "refresh", Json::object()); }));
  for (auto& c : calls) EXPECT_TRUE(c.get().has_value());
  EXPECT_EQ(most.load(), 1);
}
