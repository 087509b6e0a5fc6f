// Conversations: the list and history reads, the remembered references, and sending with its
// journal of unconfirmed requests, against the reference service and a real keyring.
#include "controller_fixture.h"
#include "session/secure_store.h"

using namespace orv::testing;
using orv::json::Json;

namespace {

const std::string kUnconfirmed =
    " Your message is unconfirmed. Check the reply; it will not be sent again automatically.";

std::string ref(int i) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", i, i);
  return text;
}

// The deltas emitted by one send.
struct Deltas {
  std::vector<std::string> fragments;
  orv::controller::EventSink sink() {
    return [this](std::string_view name, const Json& payload, orv::protocol::Deadline) {
      EXPECT_EQ(name, "orvessa://turn-delta");
      fragments.push_back(payload.get<std::string>());
    };
  }
};

}  // namespace

class Conversations : public ControllerTest {
 protected:
  void SetUp() override {
    host_.account(kEmail, kPassword);
    ASSERT_EQ(sign_in(*c_)["signed_in"], true);
  }
  std::string send(const std::string& text, Deltas* deltas = nullptr) {
    Deltas local;
    return c_->send(text, (deltas != nullptr ? deltas : &local)->sink());
  }
  Json refs_item() { return *orv::session::read_secure_item(folder(), "refs:" + c_->session()->user_id).value(); }
};

TEST_F(Conversations, ASendStreamsVerifiesAndIsSaved) {
  Deltas deltas;
  const Json s = snap(send("  Hello there  ", &deltas));
  EXPECT_EQ(s["notice"], "Reply received.");
  ASSERT_EQ(s["messages"].size(), 2u);
  EXPECT_EQ(s["messages"][0]["role"], "user");
  EXPECT_EQ(s["messages"][0]["content"], "Hello there");
  EXPECT_EQ(s["messages"][1]["role"], "assistant");
  EXPECT_EQ(s["messages"][1]["request_id"], s["messages"][0]["request_id"]);
  std::string joined;
  for (const auto& f : deltas.fragments) joined += f;
  EXPECT_GT(deltas.fragments.size(), 1u);
  EXPECT_EQ(s["messages"][1]["content"], joined.substr(0, joined.find_last_not_of(" \r\n\t") + 1));
  EXPECT_EQ(s["pending_request"], "");
  EXPECT_EQ(s["conversations"][0]["id"], s["session_id"]);
  EXPECT_EQ(s["conversations"][0]["title"], "Hello there");
  EXPECT_EQ(refs_item(),
            Json({{"ids", {s["session_id"]}}, {"pending_requests", Json::object()}, {"selected", s["session_id"]}}));
  EXPECT_EQ(host_.count("POST /api/orvessa/chat"), 1);
}

TEST_F(Conversations, MessageRules) {
  struct Row {
    std::string text;
    std::string notice;
  };
  const std::vector<Row> rows = {
      {" \n\t ", "Write a message of up to 16 KB."},
      {std::string(16385, 'a'), "Write a message of up to 16 KB."},
      {"bell \x07", "The message contains an invalid character."},
      {"delete \x7f", "The message contains an invalid character."},
      {"next \u0085 line", "The message contains an invalid character."},  // at an end it is trimmed
  };
  for (const auto& r : rows) EXPECT_EQ(snap(send(r.text))["notice"], r.notice) << r.text.substr(0, 20);
  EXPECT_EQ(host_.count("POST /api/orvessa/chat"), 0);
  EXPECT_EQ(snap(send("tab\tand\nline " + std::string(16370, 'b')))["notice"], "Reply received.");
  // A title is the first 72 characters, a multi-byte one counting once.
  const std::string long_text = std::string(70, 'x') + "\u00e9\u00e9\u00e9 and more";
  snap(c_->new_conversation());
  EXPECT_EQ(snap(send(long_text))["conversations"][0]["title"], std::string(70, 'x') + "\u00e9\u00e9");
}

TEST_F(Conversations, RefusalsTakeTheMessageBackOtherFailuresKeepItUnconfirmed) {
  // 429: refused, not pending, no unconfirmed sentence.
  host_.control({{"chat", {{"scenario", "refuse"}, {"status", 429}}}});
  Json s = snap(send("first"));
  EXPECT_EQ(s["notice"], "Too many requests. Wait a little before trying again.");
  EXPECT_EQ(s["messages"].size(), 0u);
  EXPECT_EQ(s["pending_request"], "");
  // 500: kept and unconfirmed; a second send changes nothing and sends nothing.
  host_.control({{"chat", {{"scenario", "refuse"}, {"status", 500}}}});
  s = snap(send("second"));
  EXPECT_EQ(s["notice"], "Orvessa is temporarily unavailable (HTTP 500)." + kUnconfirmed);
  ASSERT_EQ(s["messages"].size(), 1u);
  EXPECT_NE(s["pending_request"], "");
  const std::string unchanged = c_->snapshot();
  EXPECT_EQ(send("third"), unchanged);
  EXPECT_EQ(host_.count("POST /api/orvessa/chat"), 2);
  EXPECT_EQ(refs_item()["pending_requests"][s["session_id"].get<std::string>()], s["pending_request"]);
  // A new conversation works while the old one waits.
  s = snap(c_->new_conversation());
  EXPECT_EQ(s["notice"], "A fresh conversation. Any unconfirmed replies remain available in history.");
  EXPECT_EQ(s["pending_request"], "");
  EXPECT_EQ(snap(send("fourth"))["notice"], "Reply received.");
  // 403: refused and the account marked; sending does nothing until a new conversation.
  host_.control({{"chat", {{"scenario", "refuse"}, {"status", 403}}}});
  s = snap(send("fifth"));
  EXPECT_EQ(s["access_denied"], true);
  EXPECT_EQ(send("sixth"), c_->snapshot());
  EXPECT_EQ(snap(c_->new_conversation())["access_denied"], false);
}

TEST_F(Conversations, WhichStatusesTakeTheMessageBack) {
  struct Row {
    int status;
    bool refused;  // taken back: not pending, no message, no unconfirmed sentence
  };
  const std::vector<Row> rows = {{400, true}, {401, true}, {403, true},  {404, true},
                                 {415, true}, {429, true}, {500, false}, {502, false}};
  for (const auto& r : rows) {
    snap(c_->new_conversation());
    host_.control({{"chat", {{"scenario", "refuse"}, {"status", r.status}}}});
    const Json s = snap(send("status " + std::to_string(r.status)));
    EXPECT_EQ(s["pending_request"] == "", r.refused) << r.status;
    EXPECT_EQ(s["messages"].size(), r.refused ? 0u : 1u) << r.status;
    EXPECT_EQ(s["notice"].get<std::string>().ends_with(kUnconfirmed), !r.refused) << r.status;
  }
}

TEST_F(Conversations, HowTheReplyStreamIsAnswered) {
  const std::string trace = "0123456789abcdef0123456789abcdef";
  struct Row {
    Json control;
    std::string notice;
  };
  const std::vector<Row> rows = {
      {{{"route", "POST /api/orvessa/chat"}, {"body", "{}"}, {"times", 1}},
       "The service did not return a reply stream." + kUnconfirmed},
      {{{"route", "POST /api/orvessa/chat"},
        {"status", 302},
        {"redirect", "https://api.nerith.example/x"},
        {"times", 1}},
       "The service tried to redirect this secure request. Update the app or retry later." + kUnconfirmed},
      {{{"chat", {{"scenario", "refuse"}, {"status", 503}, {"code", "BRIDGE_MODEL_BUSY"}, {"trace", trace}}}},
       "Orvessa is temporarily unavailable (HTTP 503). Support code: BRIDGE_MODEL_BUSY. Trace: " + trace + "." +
           kUnconfirmed},
      {{{"chat", {{"content_type", "Application/X-NDJSON; charset=utf-8"}}}}, "Reply received."},
      {{{"chat", {{"scenario", "mismatch"}}}},
       "The reply shown while it was being written does not match the verified reply." + kUnconfirmed},
      {{{"chat", {{"scenario", "foreign_request"}}}}, "The reply does not match this message." + kUnconfirmed},
      {{{"chat", {{"scenario", "double_completed"}}}},
       "The reply stream continued after it had finished." + kUnconfirmed},
      {{{"chat", {{"scenario", "reset"}}}},
       "The connection timed out. A sent message may still be running. Check the conversation before sending again." +
           kUnconfirmed},
      // A refusal whose head hides a status line, then a whole valid stream padded past the 8 MiB
      // the reader takes: no answer at all, never a verified reply.
      {{{"chat",
         {{"scenario", "raw_head"},
          {"head", "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nHTTP/1.1 100 Continue: x\r\n\r\n"},
          {"pad_to", 9 * 1024 * 1024}}}},
       "Unable to connect securely. Check your internet connection and retry." + kUnconfirmed},
  };
  for (const auto& r : rows) {
    snap(c_->new_conversation());
    host_.control(r.control);
    EXPECT_EQ(snap(send("a question"))["notice"], r.notice) << r.control.dump();
  }
}

TEST_F(Conversations, StreamFailuresLeaveTheRequestUnconfirmedUntilHistoryShowsTheReply) {
  host_.control({{"chat", {{"scenario", "end_early"}}}});
  Json s = snap(send("are you there"));
  const std::string conversation = s["session_id"];
  const std::string request = s["pending_request"];
  ASSERT_FALSE(request.empty());
  EXPECT_TRUE(
      s["notice"].get<std::string>().starts_with("The connection ended while the reply was still being written; "));
  EXPECT_TRUE(s["notice"].get<std::string>().ends_with(kUnconfirmed));
  // The service recorded the reply: a history read settles the request.
  s = snap(c_->open_conversation(conversation));
  EXPECT_EQ(s["pending_request"], "");
  EXPECT_EQ(s["notice"], "Conversation is up to date.");
  EXPECT_EQ(refs_item()["pending_requests"], Json::object());
}

TEST_F(Conversations, AHistoryWithOnlyTheUserMessageSettlesNothing) {
  host_.control({{"chat", {{"scenario", "error"}, {"error", "The model is busy."}}}});
  Json s = snap(send("question"));
  EXPECT_EQ(s["notice"], "The model is busy." + kUnconfirmed);
  const std::string request = s["pending_request"];
  s = snap(c_->refresh());
  EXPECT_EQ(s["pending_request"], request);
  EXPECT_EQ(s["notice"], "The reply is not confirmed yet. Check again later; the app will not resend your message.");
  host_.control({{"history", {{"session_id", s["session_id"]}, {"request_id", request}, {"content", "late"}}}});
  s = snap(c_->refresh());
  EXPECT_EQ(s["pending_request"], "");
  EXPECT_EQ(s["notice"], "Conversation is up to date.");
}

TEST_F(Conversations, AHundredUnconfirmedRequestsStopNewMessages) {
  Json item = refs_item();
  Json pending = Json::object();
  for (int i = 0; i < 100; ++i) pending[ref(i)] = ref(1000 + i);
  item["pending_requests"] = pending;
  ASSERT_TRUE(orv::session::write_secure_item(folder(), "refs:" + c_->session()->user_id, item).has_value());
  ASSERT_TRUE(c_->load_references().has_value());
  snap(c_->new_conversation());
  EXPECT_EQ(snap(send("one more"))["notice"], "Check unresolved conversations before starting another message.");
  EXPECT_EQ(c_->pending().size(), 100u);
  EXPECT_EQ(host_.count("POST /api/orvessa/chat"), 0);
}

TEST_F(Conversations, StoredReferences) {
  const std::string item_name = "refs:" + c_->session()->user_id;
  const auto load = [&](const Json& item) {
    EXPECT_TRUE(orv::session::write_secure_item(folder(), item_name, item).has_value());
    return c_->load_references();
  };
  // 101 ids: the first 100, in order; the 100th is the most recent.
  Json ids = Json::array();
  for (int i = 0; i < 101; ++i) ids.push_back(ref(i));
  ASSERT_TRUE(load({{"ids", ids}}).has_value());
  ASSERT_EQ(c_->conversations().size(), 100u);
  EXPECT_EQ(c_->conversations().back().id, ref(99));
  EXPECT_EQ(c_->conversations().back().title, "Conversation saved on this computer");
  // A number among the ids: the ones before it stay, the journal stays empty.
  auto failed = load({{"ids", {ref(1), 7, ref(2)}}, {"pending_requests", {{ref(1), ref(9)}}}});
  EXPECT_EQ(failed.error().display_text(), "Invalid conversation reference.");
  EXPECT_EQ(c_->conversations().size(), 1u);
  EXPECT_EQ(c_->pending().size(), 0u);
  // The journal: 100 load, 101 do not, an array is damage.
  Json hundred = Json::object();
  for (int i = 0; i < 101; ++i) hundred[ref(i)] = ref(500 + i);
  EXPECT_EQ(load({{"pending_requests", hundred}}).error().display_text(), "Too many unresolved conversations.");
  hundred.erase(ref(100));
  EXPECT_TRUE(load({{"pending_requests", hundred}}).has_value());
  EXPECT_EQ(c_->pending().size(), 100u);
  EXPECT_EQ(load({{"pending_requests", Json::array()}}).error().display_text(),
            "Your saved session is damaged. Sign out and reconnect.");
  // Not an object at all: nothing loaded, no failure; an empty selection keeps the current one.
  const std::string selected = c_->selected();
  EXPECT_TRUE(load(Json::array({1, 2})).has_value());
  EXPECT_TRUE(load({{"selected", ""}}).has_value());
  EXPECT_EQ(c_->selected(), selected);
  EXPECT_EQ(load({{"selected", "NOT-A-REF"}}).error().display_text(), "Invalid conversation reference.");
  // An item that was not read whole is never written over: it may hold unconfirmed requests that
  // could not be taken in.
  const Json partial = {{"ids", {ref(1), 7}}, {"pending_requests", {{ref(1), ref(9)}}}};
  EXPECT_FALSE(load(partial).has_value());
  EXPECT_FALSE(c_->save_references().has_value());
  c_->refresh();
  EXPECT_EQ(refs_item(), partial);
}

TEST_F(Conversations, RememberingKeepsUnconfirmedConversations) {
  for (int i = 0; i < 100; ++i) c_->remember_conversation(ref(i), "t");
  c_->remember_conversation(ref(100), "new");
  EXPECT_EQ(c_->conversations().front().id, ref(1));  // the oldest went
  // Again, with the three oldest unconfirmed: the fourth oldest goes instead.
  Json item = {{"ids", Json::array()},
               {"pending_requests", {{ref(1), ref(901)}, {ref(2), ref(902)}, {ref(3), ref(903)}}}};
  ASSERT_TRUE(orv::session::write_secure_item(folder(), "refs:" + c_->session()->user_id, item).has_value());
  ASSERT_TRUE(c_->load_references().has_value());
  for (int i = 1; i <= 100; ++i) c_->remember_conversation(ref(i), "t");
  c_->remember_conversation(ref(200), "new");
  ASSERT_EQ(c_->conversations().size(), 100u);
  EXPECT_EQ(c_->conversations()[0].id, ref(1));
  EXPECT_EQ(c_->conversations()[3].id, ref(5));  // ref(4) went
  // Remembering a listed one moves it to the newest place and retitles it.
  c_->remember_conversation(ref(50), "renamed");
  EXPECT_EQ(c_->conversations().back().id, ref(50));
  EXPECT_EQ(c_->conversations().back().title, "renamed");
  EXPECT_EQ(c_->conversations().size(), 100u);
}

TEST_F(Conversations, ListAndHistoryAtTheirLimits) {
  // 128 entries are read; 129 are too many and change nothing.
  host_.control({{"conversations", {{"email", kEmail}, {"count", 128}, {"messages", 2}}}});
  Json s = snap(c_->refresh());
  EXPECT_EQ(s["conversations"].size(), 100u);             // the list keeps 100
  EXPECT_EQ(s["notice"], "Conversation is up to date.");  // the first became selected and loaded
  host_.control({{"conversations", {{"email", kEmail}, {"count", 1}}}, {"list_limit", 129}});
  s = snap(c_->refresh());
  EXPECT_EQ(s["notice"], "Too many conversation entries.");
  // A history of 2000 messages is shown; 2001 are too many and the shown ones stay.
  const std::string conversation = s["session_id"];
  host_.control(
      {{"history", {{"session_id", conversation}, {"email", kEmail}, {"fill", 999}}}, {"history_limit", 2001}});
  s = snap(c_->open_conversation(conversation));
  ASSERT_EQ(s["messages"].size(), 2000u);
  host_.control({{"history", {{"session_id", conversation}, {"fill", 1}}}});
  s = snap(c_->open_conversation(conversation));
  EXPECT_EQ(s["notice"], "The conversation is too large to display safely.");
  EXPECT_EQ(s["messages"].size(), 0u);  // open_conversation empties them before the read
}

TEST_F(Conversations, ListAndHistoryAnswersThatAreRefused) {
  struct Row {
    std::string route;
    Json body;
    std::string notice;
  };
  const std::string id = ref(7);
  const auto entry = [&](Json count) { return Json{{"session_id", id}, {"title", "t"}, {"message_count", count}}; };
  const auto history = [&](Json messages, Json extra = Json::object()) {
    Json session = {
        {"schema_version", "quenv4.workspace-session-snapshot.v1"}, {"session_id", id}, {"messages", messages}};
    session.update(extra);
    return Json{{"session", session}};
  };
  const Json user_message = {{"role", "user"}, {"content", "hi"}, {"request_id", ref(8)}};
  const std::vector<Row> rows = {
      {"GET /api/orvessa/sessions", Json{{"sessions", Json::array({entry(-1)})}},
       "The conversation list returned an invalid thread."},
      {"GET /api/orvessa/sessions", Json{{"sessions", Json::array({entry(2.5)})}},
       "The conversation list returned an invalid thread."},
      {"GET /api/orvessa/sessions", Json{{"sessions", Json::array({entry("3")})}},
       "The conversation list returned an invalid thread."},
      {"GET /api/orvessa/sessions", Json{{"sessions", Json::array({Json{{"session_id", id}, {"title", "t"}}})}},
       "The conversation list returned an invalid thread."},
      {"GET /api/orvessa/sessions",
       Json{{"sessions",
             Json::array({Json{{"session_id", id}, {"title", std::string(4097, 't')}, {"message_count", 0}}})}},
       "The response exceeded its contract."},
      {"GET /api/orvessa/sessions",
       Json{{"sessions",
             Json::array({Json{
                 {"session_id", "6F1C2A47-3B8E-4D5A-9C0F-1E2D3C4B5A69"}, {"title", "t"}, {"message_count", 0}}})}},
       "Invalid conversation reference."},
      {"GET /api/orvessa/sessions", Json{{"threads", Json::array()}}, "The service returned an unsupported response."},
  };
  for (const auto& r : rows) {
    host_.control({{"route", r.route}, {"body", r.body}, {"times", 1}});
    const Json s = snap(c_->refresh());
    EXPECT_EQ(s["notice"], r.notice) << r.body.dump().substr(0, 100);
    EXPECT_EQ(s["conversations"].size(), 0u);
  }
  // History answers, for a selected conversation the list names.
  host_.control({{"route", "GET /api/orvessa/sessions"}, {"body", Json{{"sessions", Json::array({entry(0)})}}}});
  const std::vector<std::pair<Json, std::string>> histories = {
      {history(Json::array({Json{{"role", "system"}, {"content", "x"}, {"request_id", ref(8)}}})),
       "Unknown message type."},
      {history(Json::array({user_message}), {{"session_id", ref(9)}}), "The history belongs to another conversation."},
      {history(Json::array({user_message}), {{"schema_version", "other"}}),
       "The service returned an unsupported response."},
      {history(Json::array({user_message}), {{"events_truncated", true}}),
       "Recent messages loaded. Earlier history was truncated by the service."},
      {history(Json::array({user_message}), {{"events_truncated", "true"}}), "Conversation is up to date."},
  };
  for (const auto& [body, notice] : histories) {
    host_.control({{"route", "GET /api/orvessa/sessions?session_id=" + id}, {"body", body}, {"times", 1}});
    EXPECT_EQ(snap(c_->refresh())["notice"], notice) << body.dump().substr(0, 100);
  }
}

TEST_F(Conversations, OpenConversationRules) {
  const std::string selected = c_->selected();
  Json s = snap(c_->open_conversation("6F1C2A47-3B8E-4D5A-9C0F-1E2D3C4B5A69"));
  EXPECT_EQ(s["notice"], "Invalid conversation reference.");
  EXPECT_EQ(s["session_id"], selected);
  snap(c_->sign_out());
  s = snap(c_->open_conversation(ref(3)));
  EXPECT_EQ(s["session_id"], ref(3));
  EXPECT_EQ(s["notice"], "Sign in to continue.");
}

TEST_F(Conversations, RefreshAfterANewConversationKeepsIt) {
  EXPECT_EQ(snap(send("hello"))["notice"], "Reply received.");
  const std::string fresh = snap(c_->new_conversation())["session_id"];
  const Json s = snap(c_->refresh());
  EXPECT_EQ(s["session_id"], fresh);
  EXPECT_EQ(s["notice"], "Connected. Start a conversation with Orvessa.");
}

// Every command against a service that prefers HTTP/2 and refuses each stream (an invitation to
// send it again): each request the commands make reaches the service exactly once.
TEST_F(ControllerTest, AgainstAServiceThatRefusesHttp2EveryRequestGoesOutOnce) {
  host_.account(kEmail, kPassword);
  auto c = make_controller(/*refusing_http2=*/true);
  host_.control({{"reset_counts", true}});
  EXPECT_EQ(snap(c->bootstrap())["notice"], "Sign in with your Nerith account.");
  c->send_code(kEmail);
  c->create_account("new@example.org");
  c->create_with_password("other@example.org", "long enough password");
  ASSERT_EQ(snap(c->sign_in(kEmail, kPassword, true))["signed_in"], true);
  const Json sent = snap(c->send("Hello", [](std::string_view, const Json&, orv::protocol::Deadline) {}));
  EXPECT_EQ(sent["notice"], "Reply received.");
  c->refresh();
  c->sign_out();
  const Json counts = host_.get("/__counts");
  EXPECT_EQ(counts["routes"], Json({{"GET /api/mobile/config", 1},
                                    {"POST /auth/v1/otp", 2},
                                    {"POST /auth/v1/signup", 1},
                                    {"POST /auth/v1/token", 1},
                                    {"GET /auth/v1/user", 1},
                                    {"GET /api/orvessa/sessions", 3},
                                    {"POST /api/orvessa/chat", 1},
                                    {"POST /auth/v1/logout", 1}}));
  EXPECT_EQ(counts["chat_requests"], Json({{sent["messages"][0]["request_id"], 1}}));
}

namespace {

// An item file that a save cannot replace and a read takes for damaged: a folder in its place.
void block_item(const std::filesystem::path& file) {
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "blocked");
}
void unblock_item(const std::filesystem::path& file) { std::filesystem::remove_all(file); }

}  // namespace

// A request recorded on disk leaves the item only when it is settled or the user signs out: not
// when a sign-in could not save, nor when the item could not be read for a while.
TEST_F(Conversations, AnUnconfirmedRequestOutlivesFailedSavesAndReads) {
  host_.control({{"chat", {{"scenario", "refuse"}, {"status", 500}}}});
  const Json first = snap(send("first"));
  const std::string conversation = first["session_id"], request = first["pending_request"];
  ASSERT_NE(request, "");
  const auto refs_file = folder() / ("refs_" + c_->session()->user_id + ".bin");

  // Another run signs in, but its sign-in cannot be saved: the references were never read there.
  block_item(folder() / "auth.bin");
  auto other = make_controller();
  other->bootstrap();
  EXPECT_EQ(snap(other->sign_in(kEmail, kPassword, true))["notice"], "Your secure session could not be saved.");
  unblock_item(folder() / "auth.bin");
  // Reading them later keeps what the user chose: a fresh conversation stays chosen.
  const Json fresh = snap(other->new_conversation());
  EXPECT_EQ(snap(other->refresh())["session_id"], fresh["session_id"]);
  // Every command that writes the references reads them first.
  for (const auto& command : std::vector<std::function<std::string()>>{
           [&] { return other->refresh(); }, [&] { return other->open_conversation(conversation); },
           [&] { return other->send("second", [](std::string_view, const Json&, orv::protocol::Deadline) {}); }}) {
    command();
    EXPECT_EQ(refs_item()["pending_requests"], Json({{conversation, request}}));
  }
  EXPECT_EQ(snap(other->snapshot())["pending_request"], request);
  EXPECT_EQ(host_.count("POST /api/orvessa/chat"), 1);

  // The same account signs in again while its item cannot be read: what it knew stays known, and
  // the next save keeps the request.
  block_item(refs_file);
  EXPECT_EQ(snap(c_->sign_in(kEmail, kPassword, true))["notice"],
            "Your saved session is damaged. Sign out and reconnect." + kUnconfirmed);
  unblock_item(refs_file);
  c_->refresh();
  EXPECT_EQ(refs_item()["pending_requests"], Json({{conversation, request}}));
}

// Signing in as another account without signing out: nothing of the first reaches the second.
TEST_F(Conversations, AnotherAccountStartsWithAFreshConversation) {
  const Json a = snap(send("from ada"));
  ASSERT_EQ(a["notice"], "Reply received.");
  host_.account("bob@example.org", kPassword);
  const Json b = snap(c_->sign_in("bob@example.org", kPassword, true));
  EXPECT_EQ(b["email"], "bob@example.org");
  EXPECT_NE(b["session_id"], a["session_id"]);
  EXPECT_EQ(b["conversations"], Json::array());
  EXPECT_EQ(b["messages"], Json::array());
  const Json sent = snap(send("from bob"));
  EXPECT_EQ(sent["notice"], "Reply received.");
  EXPECT_EQ(sent["access_denied"], false);
  EXPECT_EQ(refs_item()["ids"], Json::array({sent["session_id"]}));
}

// Refresh reads a history only for a conversation the service listed (or one with an unconfirmed
// request): one known only here, whose history the service refuses, does not fail every refresh.
TEST_F(Conversations, RefreshReadsHistoriesOnlyOfListedConversations) {
  snap(c_->new_conversation());
  host_.control({{"chat", {{"scenario", "refuse"}, {"status", 429}}}});
  const Json refused = snap(send("not taken"));
  const std::string local_only = refused["session_id"];
  ASSERT_EQ(refused["conversations"][0]["id"], local_only);
  host_.control({{"route", "GET /api/orvessa/sessions?session_id=" + local_only}, {"status", 404}});
  const Json s = snap(c_->refresh());
  EXPECT_EQ(s["notice"], "Connected. Start a conversation with Orvessa.");
  EXPECT_EQ(s["session_id"], local_only);
  EXPECT_EQ(host_.count("GET /api/orvessa/sessions"), 2);  // the lists of the sign-in and the refresh
}
