// POST /__control and GET /__streams: what tests use to bend the host's answers and to see what
// the client asked for. Like every route they need the bearer token.
#include <string>
#include <utility>

#include "routes.h"

namespace work_host {
namespace {

// {"route": "GET /health", "status": ..., "pad_to": BYTES, ...}
Override override_from(const Json& body) {
  // Absent members take the defaults below, so a body with only "route" gives status 200, JSON
  // content type, an empty body and no delay.
  Override o;
  o.status = body.value("status", 200);
  o.content_type = body.value("content_type", std::string("application/json"));
  o.body = body.value("body", std::string());
  o.delay_ms = body.value("delay_ms", 0);
  o.passthrough = body.value("passthrough", false);
  if (body.contains("headers"))
    for (const auto& [k, v] : body["headers"].items()) o.headers[k] = v.get<std::string>();
  if (body.contains("pad_to")) {
    // A valid JSON body of exactly that many bytes.
    const std::size_t size = body["pad_to"].get<std::size_t>();
    // The padding fills what the fixed ends leave: head is 22 bytes and tail 2, so pad_to 100
    // gives 76 x's. This replaces any "body" given alongside.
    const std::string head = R"({"sessions":[],"pad":")";
    const std::string tail = R"("})";
    o.body = head + std::string(size - head.size() - tail.size(), 'x') + tail;
  }
  return o;
}

// {"stream": {"drop_after": N, ...}}
StreamFaults stream_faults_from(const Json& s) {
  StreamFaults f;
  // Optional members are set only when present, because the stream code tests for presence:
  // drop_after 0 is a real request and ends the stream after its first event, just as 1 does.
  if (s.contains("drop_after")) f.drop_after = s["drop_after"].get<std::uint64_t>();
  // Matters only with drop_after, where it breaks the connection instead of ending it cleanly.
  f.abort_after_drop = s.value("abort", false);
  if (s.contains("replay_from")) f.replay_from = s["replay_from"].get<std::uint64_t>();
  if (s.contains("skip_seq")) f.skip_seq = s["skip_seq"].get<std::uint64_t>();
  if (s.contains("mutate_seq")) f.mutate_seq = s["mutate_seq"].get<std::uint64_t>();
  // The flags from here to missing_member compete for one injected line. The order in
  // injected_line decides, not the order here: bad_seq with missing_member sends the
  // missing_member line.
  f.oversized_line = s.value("oversized_line", false);
  f.oversized_event = s.value("oversized_event", false);
  f.invalid_utf8 = s.value("invalid_utf8", false);
  f.invalid_event = s.value("invalid_event", false);
  f.unknown_kind = s.value("unknown_kind", false);
  f.bad_seq = s.value("bad_seq", false);
  f.missing_member = s.value("missing_member", false);
  f.no_attached = s.value("no_attached", false);
  // The pump sleeps this long, then breaks the connection before sending any event.
  if (s.contains("silent_ms")) f.silent_ms = s["silent_ms"].get<int>();
  if (s.contains("head_delay_ms")) f.head_delay_ms = s["head_delay_ms"].get<int>();
  f.cr_only = s.value("cr_only", false);
  if (s.contains("unterminated_ms")) f.unterminated_ms = s["unterminated_ms"].get<int>();
  // Either status or content_type alone replaces the stream with a short plain answer; the other
  // falls back to 200 or text/event-stream.
  if (s.contains("status")) f.status = s["status"].get<int>();
  if (s.contains("content_type")) f.content_type = s["content_type"].get<std::string>();
  f.times = s.value("times", 1);
  return f;
}

// {"play": {"session_id": ID, "turns": T, "tokens": N, "size": B, "rate": R}}
PlayRequest play_from(const Json& p) {
  PlayRequest r;
  r.task_id = p.value("session_id", std::string());
  r.turns = p.value("turns", 1);
  // The default's type decides how the number is read, hence size_t here and 0.0 for rate: with a
  // plain 0, a rate of 2.5 would be cut to 2.
  r.tokens = p.value("tokens", std::size_t{300});
  r.size = p.value("size", std::size_t{5});
  r.rate = p.value("rate", 0.0);
  return r;
}

// Each connection remembers the generation it opened under and ends once the number differs; one
// opened afterwards is unaffected. The number must rise before the wake, or a woken stream could
// still see its own generation and wait again.
void drop_streams(Host& host) {
  ++host.stream_generation;
  host.wake_streams();
}

// One body may ask for several controls; they apply in this order.
void apply_controls(Host& host, const Json& body) {
  // This and drop_streams go by presence alone, so even a false value triggers them.
  if (body.contains("rewrite_token")) host.write_new_token();
  if (body.contains("drop_streams")) drop_streams(host);
  // Clearing comes before setting, so a body naming one route in both leaves the new override in
  // place.
  if (body.contains("clear")) host.clear_override(body["clear"].get<std::string>());
  if (body.contains("route")) host.set_override(body["route"].get<std::string>(), override_from(body));
  // Streams already open keep the faults they started with.
  if (body.contains("stream")) host.set_stream_faults(stream_faults_from(body["stream"]));
  if (body.contains("drop_post")) {
    const Json& d = body["drop_post"];
    host.drop_posts(d.value("times", 1), d.value("when", std::string("after_read")));
  }
  if (body.contains("tasks"))
    host.add_tasks(body["tasks"].value("count", std::size_t{1}), body["tasks"].value("title_size", std::size_t{0}),
                   body["tasks"].value("title_unit", std::string()));
}

Json stream_requests_json(const Host& host) {
  // An explicit array makes an empty list print as [] rather than null.
  Json list = Json::array();
  for (const auto& r : host.stream_requests())
    list.push_back(
        {{"session_id", r.task_id}, {"after", r.after}, {"last_event_id", r.last_event_id}, {"open", r.open}});
  return {{"streams", list}};
}

}  // namespace

void add_test_controls(httplib::Server& server, Host& host) {
  server.Get("/__streams", [&host](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, stream_requests_json(host));
  });
  server.Post("/__control", [&host](const httplib::Request& req, httplib::Response& res) {
    const Json body = body_json(req);
    // Text that is not JSON arrives as a discarded value, which is no object either, so this one
    // check rejects both before any control applies.
    if (!body.is_object()) return answer(res, 400, {{"error", "JSON object expected"}});
    apply_controls(host, body);
    // Play starts last, and a 409 here does not undo the controls applied above.
    if (body.contains("play") && !host.start_play(play_from(body["play"])))
      return answer(res, 409, {{"error", "unknown task, or a play is running"}});
    answer(res, 200, {{"ok", true}});
  });
  server.Get("/__posts", [&host](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    for (const auto& p : host.posts()) list.push_back({{"path", p.path}, {"body", p.body}});
    answer(res, 200, {{"posts", list}});
  });
  server.Get("/__play", [&host](const httplib::Request&, httplib::Response& res) {
    const PlayStatus s = host.play_status();
    answer(res, 200,
           {{"running", s.running}, {"last_seq", s.last_seq}, {"events", s.events}, {"finished_at", s.finished_at}});
  });
}

}  // namespace work_host
