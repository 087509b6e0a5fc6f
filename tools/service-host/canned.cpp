// Canned answers: a status, body and headers a test chose for a route, optionally padded to an
// exact size, delayed, stalled half-way or broken off with a reset.
#include <expected>
#include <memory>

#include "connection.h"
#include "routing.h"

namespace service_host {
namespace {

// `body` (a JSON object; empty counts as {}) grown by a "pad" member to exactly `size` bytes.
std::expected<std::string, std::string> padded(const std::string& body, std::size_t size) {
  Json j = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
  if (!j.is_object()) return std::unexpected("pad_to needs a JSON object body");
  j["pad"] = "";
  const std::string bare = j.dump();
  if (bare.size() > size)
    return std::unexpected("pad_to is smaller than the body (" + std::to_string(bare.size()) + ")");
  j["pad"] = std::string(size - bare.size(), 'x');
  return j.dump();
}

// Sends the first half, then stalls and/or resets, then the rest.
void send_in_halves(Host& host, httplib::Response& res, std::string body, const std::string& type, int stall_ms,
                    bool reset, int fd) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  const std::size_t half = shared->size() / 2;
  res.set_content_provider(shared->size(), type,
                           [&host, shared, half, stall_ms, reset, fd](std::size_t offset, std::size_t, auto& sink) {
                             if (offset < half) return sink.write(shared->data() + offset, half - offset);
                             if (stall_ms > 0 && !host.pause(stall_ms)) return false;
                             if (reset) {
                               reset_connection(fd);
                               return false;
                             }
                             return sink.write(shared->data() + offset, shared->size() - offset);
                           });
}

}  // namespace

void send_canned(Host& host, const Canned& canned, const httplib::Request& req, httplib::Response& res,
                 const Handler& own_answer) {
  if (canned.delay_ms > 0 && !host.pause(canned.delay_ms)) return;
  for (const auto& [name, value] : canned.headers) res.set_header(name, value);
  if (canned.redirect) {
    res.status = canned.status_given && canned.status >= 300 && canned.status < 400 ? canned.status : 302;
    res.set_header("Location", *canned.redirect);
    return;
  }
  int status = canned.status;
  std::string type = canned.content_type;
  std::string body = canned.body.value_or("");
  if (!canned.body && canned.pad_to) {
    // Padding without a body grows the route's own answer.
    httplib::Response own;
    own_answer(req, own);
    body = own.body;
    type = own.get_header_value("Content-Type");
    if (!canned.status_given) status = own.status;
  }
  if (canned.pad_to) {
    auto grown = padded(body, *canned.pad_to);
    if (!grown) return answer(res, 500, {{"error", grown.error()}});
    body = std::move(*grown);
  }
  if (canned.raw_head) {
    write_raw_and_close(req, *canned.raw_head + body);
    return;
  }
  res.status = status;
  if (canned.stall_ms > 0 || canned.reset_mid_body)
    return send_in_halves(host, res, std::move(body), type, canned.stall_ms, canned.reset_mid_body, socket_of(req));
  res.set_content(body, type);
}

}  // namespace service_host
