// orvessa-work-host: a reference Work host for the demo and the tests.
#include <httplib.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <cstring>
#include <iostream>
#include <regex>

#include "host.h"

using work_host::Host;
using work_host::Json;

namespace {

constexpr const char* kHelp = R"(orvessa-work-host: a reference Work host for Orvessa Desktop.

Usage:
  orvessa-work-host --state-dir DIR --workspace DIR [--listen 127.0.0.1:PORT]
                    [--token-delay-ms N] [--step-delay-ms N] [--heartbeat-ms N]

It listens on 127.0.0.1 only (default port 19130; port 0 picks a free one). The first line it
prints is the origin it serves, for example http://127.0.0.1:19130. At start it writes a fresh
random token to DIR/work.token and requires "Authorization: Bearer <token>" on every request.
Tasks live in memory and are gone when it stops.

Routes: GET /health, GET /workspace, GET /sessions, POST /sessions {title},
GET /sessions/{id}, POST /sessions/{id}/turns {prompt, preset, sampling},
POST /sessions/{id}/cancel, POST /sessions/{id}/title {title}, POST /consent/{id} {decision},
GET /sessions/{id}/stream?after=N (server-sent events; replay, then ": attached", then live,
with a comment line every heartbeat).

Each turn runs a scripted engine instead of a model. Words in the prompt (any letter case)
choose what it does; without any of them it streams a short reply as token events:
  list           tool list_directory over the workspace root (read only)
  read NAME      tool read_file on NAME at the workspace root (README.md when NAME is absent)
  search WORD    tool search_files for WORD in the files of the workspace root
  write | edit   tool write_file, which needs approval: consent_request, then after "allow"
                 a tool_result with a diff (it appends the prompt to NOTES.md), after "deny"
                 a denied tool_result; "allow_session" keeps the grant for the task
  run | test | command
                 tool run_command, which needs approval; its result is command output
  fail | error   the turn ends with an error event
  slow           tokens arrive slowly (at least 150 ms apart), so the turn can be stopped
  long           a long, 60-line reply
Every finished turn sends a usage event and a terminal "done" phase; POST .../cancel ends a
running turn with a terminal "cancelled" phase.

Test controls (POST /__control, bearer token required), JSON:
  {"route": "GET /health", "status": 503, "content_type": "...", "body": "...",
   "pad_to": BYTES, "headers": {...}, "delay_ms": N, "passthrough": true}
      answer that route this way until cleared (pad_to grows a JSON body to exactly BYTES;
      passthrough with delay_ms only slows the normal answer)
  {"clear": "GET /health"} or {"clear": ""}        remove one or every override
  {"rewrite_token": true}                          write a new work.token
  {"drop_streams": true}                           end every open stream connection now
  {"stream": {...}}  faults for the next stream connection: drop_after N (with abort: true to
      break the connection instead of ending it), replay_from SEQ, skip_seq SEQ, mutate_seq SEQ,
      oversized_line, oversized_event, invalid_utf8, invalid_event, unknown_kind, bad_seq,
      missing_member, no_attached, silent_ms N, status CODE, content_type TEXT, and times N to apply
      them to the next N connections
  GET /__streams                                   the after / Last-Event-ID of every stream request
)";

bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

Json body_json(const httplib::Request& req) {
  return Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
}

std::string sse_event(const work_host::Event& e, bool mutate) {
  Json data = e.data;
  if (mutate) data["mutated"] = true;
  const Json event = {{"seq", e.seq}, {"at", e.at}, {"kind", e.kind}, {"data", data}};
  return "id: " + std::to_string(e.seq) + "\nevent: " + e.kind + "\ndata: " + event.dump() + "\n\n";
}

int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char c = 1;
  [[maybe_unused]] const auto n = ::write(g_signal_pipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  work_host::Options options;
  std::string listen = "127.0.0.1:19130";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--state-dir") {
      options.state_dir = value();
    } else if (a == "--workspace") {
      options.workspace = value();
    } else if (a == "--listen") {
      listen = value();
    } else if (a == "--token-delay-ms") {
      options.token_delay_ms = std::stoi(value());
    } else if (a == "--step-delay-ms") {
      options.step_delay_ms = std::stoi(value());
    } else if (a == "--heartbeat-ms") {
      options.heartbeat_ms = std::stoi(value());
    } else {
      std::cerr << "unknown argument " << a << "\n" << kHelp;
      return 2;
    }
  }
  if (options.state_dir.empty() || options.workspace.empty()) {
    std::cerr << kHelp;
    return 2;
  }
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos || listen.substr(0, colon) != "127.0.0.1") {
    std::cerr << "--listen must be 127.0.0.1:PORT\n";
    return 2;
  }
  options.port = std::stoi(listen.substr(colon + 1));
  options.workspace = std::filesystem::absolute(options.workspace);

  Host host(options);
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    const std::string expected = "Bearer " + host.token();
    if (!constant_time_equal(req.get_header_value("Authorization"), expected)) {
      answer(res, 401, {{"error", "unauthorized"}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (auto o = host.override_for(req.method + " " + req.path)) {
      if (o->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o->delay_ms));
      if (o->passthrough) return httplib::Server::HandlerResponse::Unhandled;
      res.status = o->status;
      for (const auto& [k, v] : o->headers) res.set_header(k, v);
      res.set_content(o->body, o->content_type);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) { answer(res, 200, host.health()); });
  server.Get("/workspace", [&](const httplib::Request&, httplib::Response& res) { answer(res, 200, host.workspace()); });
  server.Get("/sessions", [&](const httplib::Request&, httplib::Response& res) { answer(res, 200, host.list_tasks()); });
  // Task routes: the host operation gets the id from the path and the JSON body, and sets the status.
  using Operation = std::function<Json(const std::string& id, const Json& body, int& status)>;
  const auto route = [&](const Operation& op) {
    return [op](const httplib::Request& req, httplib::Response& res) {
      int status = 200;
      const Json out = op(req.matches.size() > 1 ? std::string(req.matches[1]) : std::string(), body_json(req), status);
      answer(res, status, out);
    };
  };
  const std::string id = "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";
  server.Post("/sessions", route([&](const std::string&, const Json& b, int& s) { return host.create_task(b, s); }));
  server.Get("/sessions/" + id, route([&](const std::string& t, const Json&, int& s) { return host.get_task(t, s); }));
  server.Post("/sessions/" + id + "/turns",
              route([&](const std::string& t, const Json& b, int& s) { return host.submit_turn(t, b, s); }));
  server.Post("/sessions/" + id + "/cancel",
              route([&](const std::string& t, const Json&, int& s) { return host.cancel(t, s); }));
  server.Post("/sessions/" + id + "/title",
              route([&](const std::string& t, const Json& b, int& s) { return host.rename(t, b, s); }));
  server.Post("/consent/" + id, route([&](const std::string& t, const Json& b, int& s) { return host.decide(t, b, s); }));

  server.Get("/sessions/" + id + "/stream", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string task_id = req.matches[1];
    host.record_stream_request({task_id, req.get_param_value("after"), req.get_header_value("Last-Event-ID")});
    if (!host.task_exists(task_id)) {
      answer(res, 404, {{"error", "unknown task"}});
      return;
    }
    std::uint64_t after = 0;
    try {
      if (req.has_param("after")) after = std::stoull(req.get_param_value("after"));
    } catch (...) {
      answer(res, 400, {{"error", "bad after"}});
      return;
    }
    auto faults = std::make_shared<work_host::StreamFaults>(host.take_stream_faults());
    if (faults->status || faults->content_type) {
      res.status = faults->status.value_or(200);
      res.set_content(": not a stream\n\n", faults->content_type.value_or("text/event-stream"));
      return;
    }
    if (faults->replay_from) after = *faults->replay_from > 0 ? *faults->replay_from - 1 : 0;
    struct Cursor {
      std::uint64_t next_after;
      std::uint64_t sent = 0;
      bool attached = false;
      bool injected = false;
    };
    auto cursor = std::make_shared<Cursor>(Cursor{after});
    const std::uint64_t generation = host.stream_generation.load();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream", [&host, task_id, faults, cursor, generation](size_t, httplib::DataSink& sink) {
          if (host.stopping) return false;
          if (host.stream_generation.load() != generation) {
            sink.done();
            return true;
          }
          if (faults->silent_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(*faults->silent_ms));
            return false;
          }
          const auto write = [&](const std::string& s) { return sink.write(s.data(), s.size()); };
          // Replay what is recorded, then say the stream is live.
          bool known = false;
          const auto wait = cursor->attached ? std::chrono::milliseconds(host.options().heartbeat_ms)
                                             : std::chrono::milliseconds(0);
          const auto events = host.events_after(task_id, cursor->next_after, wait, known, generation);
          if (host.stream_generation.load() != generation) {
            sink.done();
            return true;
          }
          for (const auto& e : events) {
            cursor->next_after = e.seq;
            if (faults->skip_seq && e.seq == *faults->skip_seq) continue;
            if (!write(sse_event(e, faults->mutate_seq && e.seq == *faults->mutate_seq))) return false;
            ++cursor->sent;
            if (faults->drop_after && cursor->sent >= *faults->drop_after) {
              if (faults->abort_after_drop) return false;
              sink.done();
              return true;
            }
          }
          if (!cursor->attached) {
            cursor->attached = true;
            if (!faults->no_attached && !write(": attached\n\n")) return false;
          }
          if (!cursor->injected) {
            cursor->injected = true;
            const std::uint64_t next = cursor->next_after + 1;
            std::string bad;
            if (faults->oversized_line) bad = ": " + std::string(2 * 1024 * 1024 + 16, 'x') + "\n\n";
            if (faults->oversized_event)
              bad = "data: " + std::string(1024 * 1024 + 8, 'x') + "\ndata: " + std::string(1024 * 1024 + 8, 'y') + "\n\n";
            if (faults->invalid_utf8) bad = "data: {\"seq\":" + std::to_string(next) + ",\"at\":\"\xFF\"}\n\n";
            if (faults->invalid_event) bad = "data: {\"seq\":\"one\",\"at\":\"x\",\"kind\":\"token\",\"data\":{}}\n\n";
            if (faults->unknown_kind)
              bad = "data: " + Json{{"seq", next}, {"at", work_host::now_iso()}, {"kind", "mystery"}, {"data", Json::object()}}.dump() + "\n\n";
            if (faults->bad_seq)
              bad = "data: " + Json{{"seq", 0}, {"at", work_host::now_iso()}, {"kind", "token"}, {"data", {{"delta", "x"}}}}.dump() + "\n\n";
            if (faults->missing_member)
              bad = "data: " + Json{{"seq", next}, {"at", work_host::now_iso()}, {"kind", "token"}, {"data", Json::object()}}.dump() + "\n\n";
            if (!bad.empty() && !write(bad)) return false;
          }
          if (events.empty() && !write(": keep-alive\n\n")) return false;
          return true;
        });
  });

  server.Get("/__streams", [&](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    for (const auto& r : host.stream_requests())
      list.push_back({{"session_id", r.task_id}, {"after", r.after}, {"last_event_id", r.last_event_id}});
    answer(res, 200, {{"streams", list}});
  });
  server.Post("/__control", [&](const httplib::Request& req, httplib::Response& res) {
    const Json body = body_json(req);
    if (!body.is_object()) {
      answer(res, 400, {{"error", "JSON object expected"}});
      return;
    }
    if (body.contains("rewrite_token")) host.write_new_token();
    if (body.contains("drop_streams")) {
      ++host.stream_generation;
      host.wake_streams();
    }
    if (body.contains("clear")) host.clear_override(body["clear"].get<std::string>());
    if (body.contains("route")) {
      work_host::Override o;
      o.status = body.value("status", 200);
      o.content_type = body.value("content_type", std::string("application/json"));
      o.body = body.value("body", std::string());
      o.delay_ms = body.value("delay_ms", 0);
      o.passthrough = body.value("passthrough", false);
      if (body.contains("headers"))
        for (const auto& [k, v] : body["headers"].items()) o.headers[k] = v.get<std::string>();
      if (body.contains("pad_to")) {
        const std::size_t size = body["pad_to"].get<std::size_t>();
        const std::string head = R"({"sessions":[],"pad":")";
        const std::string tail = R"("})";
        o.body = head + std::string(size - head.size() - tail.size(), 'x') + tail;
      }
      host.set_override(body["route"].get<std::string>(), std::move(o));
    }
    if (body.contains("stream")) {
      const Json& s = body["stream"];
      work_host::StreamFaults f;
      if (s.contains("drop_after")) f.drop_after = s["drop_after"].get<std::uint64_t>();
      f.abort_after_drop = s.value("abort", false);
      if (s.contains("replay_from")) f.replay_from = s["replay_from"].get<std::uint64_t>();
      if (s.contains("skip_seq")) f.skip_seq = s["skip_seq"].get<std::uint64_t>();
      if (s.contains("mutate_seq")) f.mutate_seq = s["mutate_seq"].get<std::uint64_t>();
      f.oversized_line = s.value("oversized_line", false);
      f.oversized_event = s.value("oversized_event", false);
      f.invalid_utf8 = s.value("invalid_utf8", false);
      f.invalid_event = s.value("invalid_event", false);
      f.unknown_kind = s.value("unknown_kind", false);
      f.bad_seq = s.value("bad_seq", false);
      f.missing_member = s.value("missing_member", false);
      f.no_attached = s.value("no_attached", false);
      if (s.contains("silent_ms")) f.silent_ms = s["silent_ms"].get<int>();
      if (s.contains("status")) f.status = s["status"].get<int>();
      if (s.contains("content_type")) f.content_type = s["content_type"].get<std::string>();
      f.times = s.value("times", 1);
      host.set_stream_faults(f);
    }
    answer(res, 200, {{"ok", true}});
  });

  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                     : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    std::cerr << "cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  std::cout << "http://127.0.0.1:" << port << std::endl;
  // A signal only writes to a pipe; this thread does the stopping, so that open streams are
  // woken at once instead of after their next heartbeat.
  if (::pipe(g_signal_pipe) != 0) return 1;
  std::thread stopper([&] {
    char c;
    while (::read(g_signal_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    host.stopping = true;
    host.wake_streams();
    server.stop();
  });
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  server.listen_after_bind();
  on_signal(0);  // also when listening ended for another reason
  stopper.join();
  return 0;
}
