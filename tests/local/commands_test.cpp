/*
 * Runs the local commands against a Work host process, and also against a port where nothing
 * listens and a configuration that failed to resolve. Tests prepare and observe tasks through
 * host_.call, which goes straight to the host, and use host_.control to change how the host
 * answers a route. The commands themselves go through a LocalApp, whose slot holds the selected
 * task with its epoch, attached flag and pending approvals. Creating or opening a task selects it
 * under a new epoch, and later stream, consent and detach requests are judged against that
 * selection.
 */
#include "local/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "local_host/host_client.h"
#include "local_host/input_checks.h"
#include "local_host/records.h"
#include "support/failure_texts.h"
#include "support/work_host_process.h"

using namespace orv::local;
using namespace orv::local_host;
using orv::json::Json;
using orv::testing::WorkHostProcess;
using namespace std::chrono_literals;

namespace {

// Bootstrap reports this text as its notice and send returns it as its error, so both are compared
// with one constant.
const std::string kOffline =
    "The local Work host is offline or timed out. A submitted task may still be running; check history before sending "
    "again.";

// Goes through the real resolver rather than filling in a WorkConfig by hand, so the endpoint is
// normalized as usual. A refused environment makes value() throw, which fails the test at once.
WorkConfig config_for(const std::filesystem::path& base, const std::string& origin,
                      const std::filesystem::path& state) {
  WorkEnv env;
  env.app_data_base = base;
  env.work_url = origin;
  env.work_state_dir = state;
  return resolve_work_config(env).value();
}

// GoogleTest builds a new fixture for each test, so each starts with its own host and an app with
// nothing selected. The tests that expect epoch 1 or 2 depend on that.
class LocalCommands : public ::testing::Test {
 protected:
  LocalApp make_app() const {
    return make_local_app(config_for(host_.root(), host_.origin(), host_.state_dir()), nullptr, nullptr);
  }
  // Creates the task behind the app's back: nothing becomes selected and no epoch is used up.
  std::string new_task(const std::string& title = "Task") {
    return host_.call("POST", "/sessions", {{"title", title}})["session"]["id"];
  }
  // Waits until the task's last turn has ended, reading the host directly.
  Json wait_for_turn_end(const std::string& id) {
    // Sleeps 10 ms after each of up to 1000 looks, so it gives up after roughly ten seconds or
    // more and returns null. A turn that never ends therefore cannot hang the test run.
    for (int i = 0; i < 1000; ++i) {
      const Json task = host_.call("GET", "/sessions/" + id);
      const auto& turns = task["turns"];
      // A task may have no turns yet, and back() on an empty array is not allowed.
      if (!turns.empty()) {
        const std::string phase = turns.back()["phase"];
        if (phase == "done" || phase == "failed" || phase == "cancelled") return turns.back();
      }
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }
  std::string bootstrap_notice(const LocalApp& app) { return local_bootstrap(app)["notice"]; }

  // Must stay declared before app_: members are initialized in declaration order, and make_app()
  // reads the host's origin and state folder. Destruction runs the other way, so the app goes
  // before its host.
  WorkHostProcess host_;
  LocalApp app_ = make_app();
};

}  // namespace

TEST_F(LocalCommands, BootstrapOnline) {
  const std::string id = new_task("First");
  const Json record = local_bootstrap(app_);
  EXPECT_EQ(record["online"], true);
  EXPECT_EQ(record["notice"], "");
  EXPECT_EQ(record["host"]["service"], "orvessa-work");
  // The slash comes from the endpoint being the parsed URL's serialization, while origin() has
  // none. The connection id below joins this same form to the state folder with a bar.
  EXPECT_EQ(record["host"]["endpoint"], host_.origin() + "/");
  EXPECT_EQ(record["host"]["state_dir"], host_.state_dir().string());
  EXPECT_EQ(record["host"]["connection_id"], host_.origin() + "/|" + host_.state_dir().string());
  EXPECT_EQ(record["health"]["service"], "orvessa-work");
  EXPECT_TRUE(record["workspace"]["roots"].is_array());
  ASSERT_EQ(record["sessions"].size(), 1u);
  EXPECT_EQ(record["sessions"][0]["id"], id);
  // Searching the whole record as text finds the token under any key, including inside values the
  // host sent back.
  EXPECT_EQ(orv::json::dump(record).find(host_.token()), std::string::npos);
}

TEST_F(LocalCommands, BootstrapFailuresBecomeTheNotice) {
  const Json health = host_.call("GET", "/health");
  struct Row {
    Json control;
    std::string notice;
    bool online;
  };
  // Health is judged by its body: a 503 with a valid health record still counts as online, while a
  // 500 from the workspace route does not. The media type is compared without regard to case and
  // may carry a charset, but text/json is refused. The last two rows sit on either side of the
  // size limit: 16 * 1024 * 1024 = 16777216 bytes are accepted, and one byte more is refused.
  const std::vector<Row> rows = {
      {{{"route", "GET /health"}, {"status", 503}, {"body", health.dump()}}, "", true},
      {{{"route", "GET /health"}, {"status", 503}, {"body", R"({"service":"other"})"}},
       "The configured port is not an Orvessa Work host.",
       false},
      {{{"route", "GET /health"}, {"body", R"({"service":"orvessa-work"})"}},
       "The local host returned an unsupported health, workspace, or task record.",
       false},
      {{{"route", "GET /workspace"}, {"body", R"({"roots":"x","tools":[]})"}},
       "The local host returned an unsupported health, workspace, or task record.",
       false},
      {{{"route", "GET /workspace"}, {"status", 500}},
       "The local host could not confirm this action. Check task history before retrying.",
       false},
      {{{"route", "GET /health"}, {"status", 302}, {"headers", {{"Location", host_.origin() + "/workspace"}}}},
       "The local host tried to redirect a private request. Redirects are blocked.",
       false},
      {{{"route", "GET /health"}, {"content_type", "text/json"}, {"body", health.dump()}},
       "The local host returned an unsupported response format.",
       false},
      {{{"route", "GET /health"}, {"content_type", "Application/JSON; Charset=UTF-8"}, {"body", health.dump()}},
       "",
       true},
      {{{"route", "GET /sessions"}, {"body", "{\"sessions\": ["}}, "The local host returned invalid JSON.", false},
      {{{"route", "GET /sessions"}, {"pad_to", 16777216}}, "", true},
      {{{"route", "GET /sessions"}, {"pad_to", 16777217}}, "The local response exceeded the supported size.", false},
  };
  for (const auto& r : rows) {
    host_.control(r.control);
    const Json record = local_bootstrap(app_);
    EXPECT_EQ(record["notice"], r.notice) << r.control.dump().substr(0, 200) << orv::json::dump(record).substr(0, 300);
    EXPECT_EQ(record["online"], r.online) << r.control.dump().substr(0, 200);
    // One failed route empties the whole record. When only the workspace answer is bad, the health
    // answer that was fine is still reported as null, so no half-loaded state is shown.
    if (!r.online) {
      EXPECT_TRUE(record["health"].is_null());
      EXPECT_TRUE(record["sessions"].empty());
    }
    // Removes the prepared answer so that it cannot affect the next row, which may change a
    // different route.
    host_.control({{"clear", ""}});
  }
}

TEST_F(LocalCommands, TokenFileProblems) {
  const auto token_file = host_.state_dir() / "work.token";
  const std::string good = host_.token();
  struct Row {
    std::string content;
    std::string notice;
  };
  // The first two fail the check of the file itself: one has only 15 characters before its
  // newline, the other contains spaces. The third has an acceptable form, so it is sent, and the
  // refusal comes from the host.
  const std::vector<Row> rows = {
      {"short-token-15c\n", "The local host token file is invalid."},
      {"has a space in the middle of it", "The local host token file is invalid."},
      {"well-formed-but-not-the-hosts-token",
       "The local host refused authentication. Check its state directory and reconnect."},
  };
  for (const auto& r : rows) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // bootstrap reads it.
    std::ofstream(token_file, std::ios::trunc) << r.content;
    EXPECT_EQ(bootstrap_notice(app_), r.notice);
  }
  std::filesystem::remove(token_file);
  EXPECT_EQ(bootstrap_notice(app_),
            "The local host token is unavailable. Start the Work host with the same state directory, then reconnect.");
  std::ofstream(token_file, std::ios::trunc) << good << "\n";
  // A token the host rewrites is picked up by the next request.
  host_.control({{"rewrite_token", true}});
  // Without a changed token, the empty notice below would not show that the app reads the file
  // again.
  EXPECT_NE(host_.token(), good);
  EXPECT_EQ(bootstrap_notice(app_), "");
}

TEST(LocalCommandsOffline, NothingListening) {
  orv::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "state");
  // A well-formed token gets the request past the token check, so the failure comes from the
  // connection and not from the file.
  std::ofstream(dir.path() / "state" / "work.token") << "0123456789abcdef0123";
  // Port 9 (discard) is closed on a test machine's loopback.
  auto app = make_local_app(config_for(dir.path(), "http://127.0.0.1:9", dir.path() / "state"), nullptr, nullptr);
  const Json record = local_bootstrap(app);
  EXPECT_EQ(record["online"], false);
  EXPECT_EQ(record["notice"], kOffline);
  // The configuration did resolve, so the host is still described while offline.
  EXPECT_EQ(record["host"]["endpoint"], "http://127.0.0.1:9/");
  EXPECT_EQ(local_send(app, "0f8fad5b-d9cb-469f-a165-70867728950e", {"hi", {}, {}}).error(), kOffline);
}

TEST(LocalCommandsConfig, ConfigurationErrorIsEveryAnswer) {
  const std::string text = "The local application data directory is unavailable.";
  // The app is built from the failure itself. No host is needed, because each command has to
  // answer with the configuration's text.
  auto app = make_local_app(std::unexpected(HostFailure::NoAppData), nullptr, nullptr);
  const Json record = local_bootstrap(app);
  // Comparing the whole object also catches an extra or missing key. Here the host is null, unlike
  // in the offline case, since there is no endpoint to describe.
  EXPECT_EQ(record, Json({{"online", false},
                          {"host", nullptr},
                          {"health", nullptr},
                          {"workspace", nullptr},
                          {"sessions", Json::array()},
                          {"notice", text}}));
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(local_new_session(app, "t").error(), text);
  EXPECT_EQ(local_open_session(app, id).error(), text);
  EXPECT_EQ(local_send(app, id, {"p", {}, {}}).error(), text);
  EXPECT_EQ(local_cancel(app, id).error(), text);
  EXPECT_EQ(local_request(app, RenameRequest{id, "t"}).error(), text);
  EXPECT_EQ(local_request(app, SubscribeRequest{id, 1}).error(), text);
  EXPECT_EQ(local_open_session(app, "nope").error(), "Select a valid local task.");  // the id is checked first
}

TEST_F(LocalCommands, NewOpenSendCancelRename) {
  const auto created = local_new_session(app_, "  Fix the parser  ");
  ASSERT_TRUE(created) << created.error();
  // Creating a task also selects it, which takes epoch 1. Opening the same task below is a new
  // selection and takes epoch 2.
  EXPECT_EQ((*created)["epoch"], 1);
  EXPECT_EQ((*created)["after_seq"], 0);
  EXPECT_EQ((*created)["session"]["title"], "Fix the parser");
  EXPECT_TRUE((*created)["turns"].empty());
  const std::string id = (*created)["session"]["id"];

  // The upper-case form is accepted and goes out in lower case.
  std::string upper = id;
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto opened = local_open_session(app_, upper);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["epoch"], 2);
  EXPECT_EQ((*opened)["session"]["id"], id);

  // The prompt has spaces at both ends here and must be stored without them, as the finished turn
  // shows.
  const auto sent = local_send(app_, id, {"  list the files  ", std::string("balanced"), Json{{"temperature", 0.3}}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(parse_task_id((*sent)["turn_id"].get<std::string>()));
  const Json turn = wait_for_turn_end(id);
  EXPECT_EQ(turn["prompt"], "list the files");
  EXPECT_EQ(turn["phase"], "done");

  // A saved turn comes back with the task and passes the record checks.
  const auto reopened = local_open_session(app_, id);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)["turns"].size(), 1u);

  ASSERT_TRUE(local_send(app_, id, {"slow reply please", {}, {}}));
  // Gives the turn time to start. The cancel must arrive while the slow reply is still running, or
  // it would report false.
  std::this_thread::sleep_for(100ms);
  const auto cancelled = local_cancel(app_, id);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ((*cancelled)["cancelled"], true);
  EXPECT_EQ(wait_for_turn_end(id)["phase"], "cancelled");
  // Cancelling when nothing runs is a successful answer with false, not an error.
  EXPECT_EQ((*local_cancel(app_, id))["cancelled"], false);

  const auto renamed = local_request(app_, RenameRequest{id, " Renamed "});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ((*renamed)["session"]["title"], "Renamed");
  // A title of spaces is empty after trimming and is refused like a missing one.
  EXPECT_EQ(local_request(app_, RenameRequest{id, "   "}).error(), "Enter a task title of at most 256 bytes.");
}

TEST_F(LocalCommands, SendNeedsNoSelectionAndChecksTheAnswer) {
  const std::string id = new_task();
  ASSERT_TRUE(local_send(app_, id, {"hello", {}, {}}));  // nothing is selected
  // The result is not needed; waiting only keeps the next sends from meeting a turn that is still
  // running.
  wait_for_turn_end(id);
  // The host's turn id goes through the same check as a task id given by the caller, which is why
  // a bad answer yields the text about selecting a task.
  host_.control({{"route", "POST /sessions/" + id + "/turns"}, {"body", R"({"turn_id":"not-an-id"})"}});
  EXPECT_EQ(local_send(app_, id, {"again", {}, {}}).error(), "Select a valid local task.");
  EXPECT_EQ(local_send(app_, "bad-id", {"x", {}, {}}).error(), "Select a valid local task.");
  EXPECT_EQ(local_send(app_, id, {"x", std::string("no spaces"), {}}).error(), "Select a valid sampling preset.");
  host_.control({{"route", "POST /sessions/" + id + "/turns"}, {"status", 409}});
  EXPECT_EQ(local_send(app_, id, {"again", {}, {}}).error(),
            "The host could not accept this action in the current task state. Reload the task before retrying.");
  // The id in a newly created session is checked as well, so a malformed one is never selected.
  host_.control({{"route", "POST /sessions"}, {"body", R"({"session":{"id":"{bad}"}})"}});
  EXPECT_EQ(local_new_session(app_, "t").error(), "Select a valid local task.");
}

TEST_F(LocalCommands, OpenRefusesAnotherTaskAndLeavesNothingSelected) {
  const std::string a = new_task("A");
  const std::string b = new_task("B");
  ASSERT_TRUE(local_open_session(app_, a));
  // Task B's genuine record is served on A's route. It is well formed, so only the mismatched id
  // can cause the refusal.
  const Json other = host_.call("GET", "/sessions/" + b);
  host_.control({{"route", "GET /sessions/" + a}, {"body", other.dump()}});
  EXPECT_EQ(local_open_session(app_, a).error(), "The host returned a different or invalid task.");
  // The first open had selected A. The failed reopen must clear that selection rather than leave
  // the old one in place.
  EXPECT_FALSE((**app_->slot.lock()).has_value());
  EXPECT_EQ(local_open_session(app_, "0f8fad5b-d9cb-469f-a165-70867728950e").error(),
            "That task or approval is no longer available. Reload the task before acting.");
}

TEST_F(LocalCommands, TwoOpensRacingTheOlderLoses) {
  const std::string a = new_task("A");
  const std::string b = new_task("B");
  // The delay fixes the order: A's open starts first, B's starts about 100 ms later and finishes
  // while A's answer is held back for 400 ms. A's answer then arrives intact but belongs to epoch
  // 1, when epoch 2 is already current, so it must be dropped.
  host_.control({{"route", "GET /sessions/" + a}, {"delay_ms", 400}, {"passthrough", true}});
  auto first = std::async(std::launch::async, [&] { return local_open_session(app_, a); });
  std::this_thread::sleep_for(100ms);
  const auto second = local_open_session(app_, b);
  const auto older = first.get();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["epoch"], 2);
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error(), "A newer task selection replaced this request.");
  // One lock covers both reads, so the selection cannot change between the check for a value and
  // its use.
  auto slot = app_->slot.lock();
  ASSERT_TRUE((**slot).has_value());
  EXPECT_EQ((**slot)->task_id, b);
}

// Starts from a selection that is refused and changes one condition at a time: attached flag,
// epoch, task, then the pending request. The first three share the reload text; a request that is
// not pending has its own.
TEST_F(LocalCommands, ConsentNeedsALiveMatchingAttachedSelection) {
  const std::string id = new_task();
  const auto opened = local_open_session(app_, id);
  ASSERT_TRUE(opened);
  const std::uint64_t epoch = (*opened)["epoch"];
  const std::string request = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string reload = "Reload the current task before deciding an approval.";
  EXPECT_EQ(local_consent(app_, id, epoch, request, "allow").error(), reload);  // not attached
  std::shared_ptr<orv::local_stream::Approvals> approvals;
  {
    // Sets the attached flag by hand, as no stream runs here, and keeps a shared pointer to the
    // approvals for later. The block ends the lock before the next command, which has to look at
    // the same slot.
    auto slot = app_->slot.lock();
    (**slot)->attached->store(true);
    approvals = (**slot)->approvals;
  }
  EXPECT_EQ(local_consent(app_, id, epoch + 1, request, "allow").error(), reload);
  // The second task exists on the host but is not selected, so a matching epoch alone is not
  // enough.
  EXPECT_EQ(local_consent(app_, new_task(), epoch, request, "allow").error(), reload);
  EXPECT_EQ(local_consent(app_, id, epoch, request, "allow").error(),
            "That approval is no longer pending in the current task.");
  EXPECT_EQ(local_consent(app_, id, epoch, "nope", "allow").error(), "Select a valid local task.");

  // A pending id the host no longer knows: the host's answer decides, and the id stays pending.
  (*approvals->lock())->insert(request);
  EXPECT_EQ(local_consent(app_, id, epoch, request, "deny").error(),
            "That task or approval is no longer available. Reload the task before acting.");
  EXPECT_TRUE((*approvals->lock())->contains(request));
}

TEST_F(LocalCommands, DetachOnlyMatchesItsEpoch) {
  const std::string id = new_task();
  const std::uint64_t epoch = (*local_open_session(app_, id))["epoch"];
  // The opened task has epoch 1, so this asks to detach epoch 0. It gets the same answer as a real
  // detach yet leaves the selection alone, so a late request from an earlier selection cannot drop
  // the current one.
  const auto old = local_request(app_, DetachRequest{epoch - 1});
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, Json({{"detached", true}}));
  EXPECT_TRUE((**app_->slot.lock()).has_value());
  EXPECT_EQ(*local_request(app_, DetachRequest{epoch}), Json({{"detached", true}}));
  EXPECT_FALSE((**app_->slot.lock()).has_value());
  // Even the epoch that was just valid is refused once its selection is gone.
  EXPECT_EQ(local_request(app_, SubscribeRequest{id, epoch}).error(),
            "That stream belongs to a previous task selection.");
}
