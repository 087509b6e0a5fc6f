// What tests have asked the host to do (canned answers, reply stream scenarios, dropped posts)
// and what it has seen (counts per route and per chat request, the latest requests).
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common.h"

namespace service_host {

// A canned answer for one route, set by {"route": "METHOD /path", ...}.
struct Canned {
  int status = 200;
  bool status_given = false;
  std::string content_type = "application/json";
  std::optional<std::string> body;  // none: the route's own answer (with pad_to: padded)
  std::map<std::string, std::string> headers;
  std::optional<std::size_t> pad_to;  // a valid JSON body of exactly this many bytes
  int delay_ms = 0;                   // wait before answering at all
  int stall_ms = 0;                   // after the headers and half the body, send nothing this long
  bool reset_mid_body = false;        // after half the body, reset the connection
  std::optional<std::string> redirect;
  std::optional<std::string> raw_head;  // written verbatim (then the body, then the connection closes)
  // "before_read": the connection closes as if the request never arrived (not counted, not logged);
  // "after_read": it is counted and logged, then the connection closes without an answer.
  std::string drop;
  std::optional<int> times;  // none: until cleared
};

// How the next chat requests are answered, set by {"chat": {...}}.
struct ChatScenario {
  std::string name = "normal";
  int times = 1;
  int after = -1;     // deltas sent before the fault; -1: the scenario's own default
  int delay_ms = 0;   // between pieces
  int stall_ms = 0;   // "stall" and "record_only"
  std::string error;  // "error"
  int status = 0;     // "refuse"
  std::string code;   // support code in a refusal body
  std::string trace;  // X-Nerith-Trace-Id on a refusal
  bool crlf = true;   // lines end with CR LF, else LF
  std::size_t piece_bytes = 24;
  bool record_reply = true;                           // keep the reply in the history even when delivery broke
  std::string content_type = "application/x-ndjson";  // of the stream's answer
  std::string raw_head;                               // "raw_head": written verbatim before the stream
  std::size_t pad_to = 0;                             // "raw_head": blank lines after the stream up to this size
};

class TestState {
 public:
  // Counting and the request log.
  void record(const std::string& route, const std::string& target, const Json& headers, const std::string& body);
  void count_chat_request(const std::string& request_id);

  // The event log that fault campaigns check invariants against: every chat request with its
  // account and how it ended, and every history answered with the replies it held, in order.
  void log_chat(const std::string& request_id, const std::string& session_id, const std::string& user_id);
  // How a logged chat request ended: "completed" (a whole, valid reply stream went out),
  // "refused:STATUS" (a clean refusal), or any other word for an answer that proves nothing.
  void log_chat_outcome(const std::string& request_id, const std::string& outcome);
  void log_history(const std::string& user_id, const std::string& session_id, const Json& replies);
  Json log() const;
  Json counts() const;
  Json requests() const;
  void reset_counts();

  void set_canned(const std::string& route, Canned canned);
  void clear_canned(const std::string& route);  // "" clears every route
  // The canned answer for this request, used up by it when it has a count.
  std::optional<Canned> take_canned(const std::string& route);

  void set_chat(ChatScenario scenario);
  ChatScenario take_chat();

  void arm_drop_reused_post(int times);
  bool take_drop_reused_post();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> route_counts_;
  std::map<std::string, int> chat_counts_;
  std::deque<Json> recent_;
  std::map<std::string, Canned> canned_;
  ChatScenario chat_;
  int chat_left_ = 0;
  ChatScenario default_chat_;  // what is left once a scenario is used up
  int drops_armed_ = 0;
  std::vector<Json> log_;
  std::map<std::string, std::size_t> chat_entries_;  // request id -> its place in log_
};

}  // namespace service_host
