// The Work host's rules that need no connection: status texts, task ids, input and record checks.
#include <gtest/gtest.h>

#include "base/text.h"
#include "local_host/input_checks.h"
#include "local_host/records.h"
#include "support/failure_texts.h"

using namespace orv::local;
using namespace orv::local_host;
using orv::json::Json;

namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON.
Json j(const std::string& text) { return *orv::json::parse(text); }

}  // namespace

TEST(HostStatusText, Table) {
  const std::string redirect = "The local host tried to redirect a private request. Redirects are blocked.";
  const std::string rejected = "The host rejected this task input. Review the request before retrying.";
  const std::string auth = "The local host refused authentication. Check its state directory and reconnect.";
  const std::string gone = "That task or approval is no longer available. Reload the task before acting.";
  const std::string conflict =
      "The host could not accept this action in the current task state. Reload the task before retrying.";
  const std::string other = "The local host could not confirm this action. Check task history before retrying.";
  // The redirect text covers the 3xx range, tried at both ends and at 302. The other texts belong
  // to single codes: 402 lies between 401 and 403 yet gets the general text, as do 100, 429 and
  // the server errors.
  const std::vector<std::pair<int, std::string>> rows = {
      {300, redirect}, {302, redirect}, {399, redirect}, {400, rejected}, {413, rejected},
      {422, rejected}, {401, auth},     {403, auth},     {404, gone},     {409, conflict},
      {100, other},    {402, other},    {429, other},    {500, other},    {503, other},
  };
  // The status is added to the message because several rows share one text, which alone would not
  // show the failing row.
  for (const auto& [status, text] : rows) EXPECT_EQ(status_failure(status), text) << status;
}

TEST(ParseTaskId, OnlyTheCanonicalFormInAnyCase) {
  struct Row {
    std::string in;
    std::optional<std::string> out;
  };
  // Capitals are accepted and come back in lower case, so one task has one spelling afterwards.
  // Other common ways to write a UUID, without hyphens, in braces or with a urn prefix, are
  // refused and not converted.
  const std::vector<Row> rows = {
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"0f8fad5bd9cb469fa16570867728950e", std::nullopt},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", std::nullopt},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) {
    const auto id = parse_task_id(r.in);
    if (r.out) {
      EXPECT_EQ(id.value(), *r.out);
    } else {
      EXPECT_EQ(id.error(), "Select a valid local task.") << r.in;
    }
  }
}

TEST(InputRules, Titles) {
  // The returned title is the trimmed one, so callers should use the result and not their own
  // input.
  EXPECT_EQ(check_title("  Fix the build \n").value(), "Fix the build");
  // 256 bytes is the last accepted length. A title of spaces alone is empty after trimming and
  // gets the same error as an empty one.
  EXPECT_TRUE(check_title(std::string(256, 't')));
  for (const std::string& bad : {std::string(257, 't'), std::string("   "), std::string()})
    EXPECT_EQ(check_title(bad).error(), "Enter a task title of at most 256 bytes.");
}

// Runs prompt, preset and sampling through one check. A row with an error text must fail with
// exactly that text; a row without one must pass.
TEST(InputRules, SendOptions) {
  const std::string prompt_text = "Enter a task of at most 256 KB.";
  const std::string preset_text = "Select a valid sampling preset.";
  const std::string sampling_text = "The sampling settings are invalid or too large.";
  struct Row {
    std::string prompt;
    std::optional<std::string> preset;
    std::optional<Json> sampling;
    std::optional<std::string> error;
  };
  const std::string big_sampling_key(16384 - 6, 'k');  // {"K":1} adds 6 bytes to the key
  // The prompt limit is 256 * 1024 = 262144 bytes, counted after trimming: the row with a space at
  // each end has 262146 bytes and still passes. A preset has 1 to 64 characters; letters, digits,
  // "_" and "-" pass, while a space, a dot and a non-ASCII letter do not. Sampling must be an
  // object whose written form is at most 16384 bytes, which the two long keys meet and exceed by
  // one.
  const std::vector<Row> rows = {
      {"  do it  ", std::nullopt, std::nullopt, std::nullopt},
      {std::string(262144, 'p'), std::nullopt, std::nullopt, std::nullopt},
      {" " + std::string(262144, 'p') + " ", std::nullopt, std::nullopt, std::nullopt},
      {std::string(262145, 'p'), std::nullopt, std::nullopt, prompt_text},
      {" \n ", std::nullopt, std::nullopt, prompt_text},
      {"x", std::string(64, 'a'), std::nullopt, std::nullopt},
      {"x", "Bal_anced-1", std::nullopt, std::nullopt},
      {"x", std::string(65, 'a'), std::nullopt, preset_text},
      {"x", "two words", std::nullopt, preset_text},
      {"x", "v1.2", std::nullopt, preset_text},
      {"x", "", std::nullopt, preset_text},
      {"x", "caf\xC3\xA9", std::nullopt, preset_text},
      {"x", std::nullopt, j(R"({"temperature":0.5})"), std::nullopt},
      {"x", std::nullopt, Json{{big_sampling_key, 1}}, std::nullopt},
      {"x", std::nullopt, Json{{big_sampling_key + "k", 1}}, sampling_text},
      {"x", std::nullopt, j("[1]"), sampling_text},
      {"x", std::nullopt, j("3"), sampling_text},
      {"x", std::nullopt, j(R"("hot")"), sampling_text},
      {"", "bad preset", j("[]"), prompt_text},  // prompt is checked first
  };
  for (const auto& r : rows) {
    const auto result = check_send_options(r.prompt, r.preset, r.sampling);
    if (r.error) {
      // Some prompts are over 256 KB, so only their first 10 characters go into the failure
      // message.
      ASSERT_FALSE(result) << r.prompt.substr(0, 10);
      EXPECT_EQ(result.error(), *r.error);
    } else {
      ASSERT_TRUE(result) << r.prompt.substr(0, 10) << " " << result.error();
      // The prompt handed on is the trimmed one, compared here with the shared trimming function.
      EXPECT_EQ(result->prompt, std::string(orv::text::trim_white_space(r.prompt)));
    }
  }
}

// Each row feeds one JSON text to one check and states whether it must pass. The shared texts are
// built from smaller ones, so a change to the tool text also changes the turn that holds it.
TEST(RecordChecks, Table) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The raw string is closed and reopened around id, so the quotes on both sides of the join
  // belong to the JSON.
  const std::string summary =
      R"({"id":")" + id + R"(","title":"t","createdAt":"a","lastActiveAt":"b","standingGrants":["write_file"]})";
  const std::string tool = R"({"id":"c","name":"read_file","summary":"s","content":"x","ok":true,"elapsedMs":1.5})";
  const std::string turn = R"({"id":")" + id + R"(","sessionId":")" + id +
                           R"(","prompt":"p","phase":"done","startedAt":"s","output":"o","toolCalls":[)" + tool + "]}";
  // The line break inside this raw string is part of the text; JSON allows white space between
  // members, so it still parses.
  const std::string health = R"({"service":"orvessa-work","status":"ok","engine":{},"policy":{},"mcp":{},"sampling":{},
      "presets":[{"id":"a","label":"A","profile":{}}]})";
  struct Row {
    std::string name;
    std::function<bool(const Json&)> check;
    std::string text;
    bool ok;
  };
  // The refused rows show that a check looks at nested parts and value types: a missing profile in
  // a preset, "yes" for a boolean, a number among the grants. A diff may be left out, but if the
  // member is there it must be a complete object, so null is refused. elapsedMs is required and
  // may be whole or fractional.
  const std::vector<Row> rows = {
      {"health", check_health, health, true},
      {"health wrong service", check_health, R"({"service":"other","status":"ok"})", false},
      {"health preset without profile", check_health,
       R"({"service":"orvessa-work","status":"ok","engine":{},"policy":{},"mcp":{},"sampling":{},"presets":[{"id":"a","label":"A"}]})",
       false},
      {"workspace", check_workspace,
       R"({"roots":[{"label":"r","path":"/p","writable":false}],"tools":[{"name":"n","risk":"read","description":"d"}]})",
       true},
      {"workspace writable as text", check_workspace,
       R"({"roots":[{"label":"r","path":"/p","writable":"yes"}],"tools":[]})", false},
      {"task list", check_task_list, R"({"sessions":[)" + summary + "]}", true},
      {"task list grants not strings", check_task_list,
       R"({"sessions":[{"id":")" + id + R"(","title":"t","createdAt":"a","lastActiveAt":"b","standingGrants":[1]}]})",
       false},
      {"summary bad id", check_task_summary,
       R"({"id":"nope","title":"t","createdAt":"a","lastActiveAt":"b","standingGrants":[]})", false},
      {"tool call", check_tool_call, tool, true},
      {"tool call with diff", check_tool_call,
       R"({"id":"c","name":"w","summary":"s","content":"","ok":true,"elapsedMs":3,"diff":{"path":"a","patch":"+x","added":1,"removed":0}})",
       true},
      {"tool call without elapsedMs", check_tool_call, R"({"id":"c","name":"w","summary":"s","content":"","ok":true})",
       false},
      {"tool call bad diff", check_tool_call,
       R"({"id":"c","name":"w","summary":"s","content":"","ok":true,"elapsedMs":3,"diff":{"path":"a"}})", false},
      {"tool call null diff", check_tool_call,
       R"({"id":"c","name":"w","summary":"s","content":"","ok":true,"elapsedMs":3,"diff":null})", false},
  };
  for (const auto& r : rows) EXPECT_EQ(r.check(j(r.text)), r.ok) << r.name;

  // check_turn also takes the id of the task the turn should belong to, so it does not fit the
  // one-argument signature of the table.
  EXPECT_TRUE(check_turn(j(turn), id));
  Json upper = j(turn);
  // This is the same UUID in capitals. Unlike parse_task_id, the record check does not convert
  // case, so a turn whose session id is spelled differently is refused.
  upper["sessionId"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  EXPECT_FALSE(check_turn(upper, id));
  Json phase = j(turn);
  // The phase must be a known word: "done" passes above, while a text of the right type but
  // unknown meaning fails.
  phase["phase"] = "sleeping";
  EXPECT_FALSE(check_turn(phase, id));
}
