// GET /sessions/{id}/stream?after=N: server-sent events. It replays what is recorded, says
// ": attached", then sends events as they come, with a comment line every heartbeat. Faults a test
// has asked for bend this on purpose.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "routes.h"

namespace work_host {
namespace {

// Appends one event in the server-sent events format; its JSON members in the order a JSON
// object of them would be written (at, data, kind, seq), without copying the event's data.
void append_sse_event(std::string& out, const Event& e, bool mutate) {
  const std::string seq = std::to_string(e.seq);
  out.append("id: ").append(seq).append("\nevent: ").append(e.kind).append("\ndata: {\"at\":");
  out.append(Json(e.at).dump()).append(",\"data\":");
  if (mutate) {
    Json data = e.data;
    data["mutated"] = true;
    out.append(data.dump());
  } else {
    out.append(e.data.dump());
  }
  out.append(",\"kind\":").append(Json(e.kind).dump()).append(",\"seq\":").append(seq).append("}\n\n");
}

std::string data_line(const Json& event) { return "data: " + event.dump() + "\n\n"; }

// The broken line a fault sends once after attaching; `next` is the seq the next event would have.
// When several are set, the last one here wins.
std::string injected_line(const StreamFaults& f, std::uint64_t next) {
  std::string bad;
  if (f.oversized_line) bad = ": " + std::string(2 * 1024 * 1024 + 16, 'x') + "\n\n";
  if (f.oversized_event)
    bad = "data: " + std::string(1024 * 1024 + 8, 'x') + "\ndata: " + std::string(1024 * 1024 + 8, 'y') + "\n\n";
  if (f.invalid_utf8) bad = "data: {\"seq\":" + std::to_string(next) + ",\"at\":\"\xFF\"}\n\n";
  if (f.invalid_event) bad = "data: {\"seq\":\"one\",\"at\":\"x\",\"kind\":\"token\",\"data\":{}}\n\n";
  if (f.unknown_kind)
    bad = data_line({{"seq", next}, {"at", now_iso()}, {"kind", "mystery"}, {"data", Json::object()}});
  if (f.bad_seq) bad = data_line({{"seq", 0}, {"at", now_iso()}, {"kind", "token"}, {"data", {{"delta", "x"}}}});
  if (f.missing_member)
    bad = data_line({{"seq", next}, {"at", now_iso()}, {"kind", "token"}, {"data", Json::object()}});
  return bad;
}

// The `after` query parameter; nothing when it is not a number.
std::optional<std::uint64_t> after_param(const httplib::Request& req) {
  try {
    return req.has_param("after") ? std::stoull(req.get_param_value("after")) : 0;
  } catch (...) {
    return std::nullopt;
  }
}

// One open stream connection. Its pump is called again and again while it returns true.
class StreamConnection {
 public:
  StreamConnection(Host& host, std::string task_id, StreamFaults faults, std::uint64_t after)
      : host_(host),
        task_id_(std::move(task_id)),
        faults_(std::move(faults)),
        next_after_(after),
        generation_(host.stream_generation.load()) {}

  // Returning false breaks the connection; ending it cleanly is sink.done() and true.
  bool pump(httplib::DataSink& sink) {
    if (host_.stopping) return false;
    if (dropped()) return end(sink);
    if (trickling_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(*faults_.unterminated_ms));
      return write(sink, "1");
    }
    if (faults_.silent_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(*faults_.silent_ms));
      return false;
    }
    // Replay at once; once attached, wait up to a heartbeat for something new.
    const auto wait =
        attached_ ? std::chrono::milliseconds(host_.options().heartbeat_ms) : std::chrono::milliseconds(0);
    bool known = false;
    const auto events = host_.events_after(task_id_, next_after_, wait, known, generation_);
    if (dropped()) return end(sink);
    switch (send_events(sink, events)) {
      case Sent::broken: return false;
      case Sent::ended: return end(sink);
      case Sent::all: break;
    }
    if (!send_attached(sink) || !send_injected(sink)) return false;
    if (faults_.unterminated_ms) {
      // A line begins and never ends; a byte now and then keeps the connection busy.
      trickling_ = true;
      return write(sink, "data: {\"seq\":");
    }
    return !events.empty() || write(sink, ": keep-alive\n\n");
  }

 private:
  enum class Sent { all, ended, broken };

  // A test raised the generation to end every open stream.
  bool dropped() const { return host_.stream_generation.load() != generation_; }

  static bool end(httplib::DataSink& sink) {
    sink.done();
    return true;
  }

  bool write(httplib::DataSink& sink, std::string s) const {
    if (faults_.cr_only) std::ranges::replace(s, '\n', '\r');
    return sink.write(s.data(), s.size());
  }

  // Events go out in writes of up to 64 KiB: a flood costs the host a write per many events, not
  // one each. A fault that ends the stream after an event still sends everything before it.
  Sent send_events(httplib::DataSink& sink, const std::vector<Event>& events) {
    std::string out;
    for (const auto& e : events) {
      next_after_ = e.seq;
      if (faults_.skip_seq && e.seq == *faults_.skip_seq) continue;
      append_sse_event(out, e, faults_.mutate_seq && e.seq == *faults_.mutate_seq);
      ++sent_;
      if (faults_.drop_after && sent_ >= *faults_.drop_after) {
        if (!write(sink, out)) return Sent::broken;
        return faults_.abort_after_drop ? Sent::broken : Sent::ended;
      }
      if (out.size() >= 64 * 1024) {
        if (!write(sink, out)) return Sent::broken;
        out.clear();
      }
    }
    return out.empty() || write(sink, out) ? Sent::all : Sent::broken;
  }

  bool send_attached(httplib::DataSink& sink) {
    if (attached_) return true;
    attached_ = true;
    return faults_.no_attached || write(sink, ": attached\n\n");
  }

  bool send_injected(httplib::DataSink& sink) {
    if (injected_) return true;
    injected_ = true;
    const std::string bad = injected_line(faults_, next_after_ + 1);
    return bad.empty() || write(sink, bad);
  }

  Host& host_;
  const std::string task_id_;
  const StreamFaults faults_;
  std::uint64_t next_after_;
  const std::uint64_t generation_;
  std::uint64_t sent_ = 0;
  bool attached_ = false;
  bool injected_ = false;
  bool trickling_ = false;
};

void serve_stream(Host& host, const httplib::Request& req, httplib::Response& res) {
  const std::string task_id = req.matches[1];
  const std::size_t request =
      host.record_stream_request({task_id, req.get_param_value("after"), req.get_header_value("Last-Event-ID")});
  if (!host.task_exists(task_id)) return answer(res, 404, {{"error", "unknown task"}});
  auto after = after_param(req);
  if (!after) return answer(res, 400, {{"error", "bad after"}});
  StreamFaults faults = host.take_stream_faults();
  if (faults.head_delay_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(*faults.head_delay_ms);
    while (!host.stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (faults.status || faults.content_type) {
    res.status = faults.status.value_or(200);
    res.set_content(": not a stream\n\n", faults.content_type.value_or("text/event-stream"));
    return;
  }
  if (faults.replay_from) after = *faults.replay_from > 0 ? *faults.replay_from - 1 : 0;
  auto connection = std::make_shared<StreamConnection>(host, task_id, std::move(faults), *after);
  res.set_header("Cache-Control", "no-store");
  host.set_stream_open(request, true);
  res.set_chunked_content_provider(
      "text/event-stream", [connection](size_t, httplib::DataSink& sink) { return connection->pump(sink); },
      [&host, request](bool) { host.set_stream_open(request, false); });
}

}  // namespace

void add_stream_route(httplib::Server& server, Host& host) {
  server.Get("/sessions/" + std::string(kIdPattern) + "/stream",
             [&host](const httplib::Request& req, httplib::Response& res) { serve_stream(host, req, res); });
}

}  // namespace work_host
