#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/text.h"

namespace orv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The most a response head may take, status line and every header together.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (text::ascii_lower(a[i]) != text::ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool slist_append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  list.release();
  list.reset(next);
  return true;
}

}  // namespace

bool is_no_answer(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::InvalidUrl:
    case HttpFailure::ResolveFailed:
    case HttpFailure::ConnectFailed:
    case HttpFailure::ConnectTimedOut:
    case HttpFailure::TlsFailed:
    case HttpFailure::MalformedResponse: return true;
    default: return false;
  }
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
  for (const auto& h : list_)
    if (ascii_iequal(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

// ---- stop handle ---------------------------------------------------------------------------

void HttpStop::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpStop::attach(void* multi) {
  std::lock_guard<std::mutex> lock(mutex_);
  multi_ = multi;
}

void HttpStop::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  multi_ = nullptr;
}

// ---- connections ---------------------------------------------------------------------------

// One easy handle inside its own multi handle. The multi handle keeps the connection cache, so
// reusing the pair reuses connections; one thread uses a pair at a time.
struct HttpClient::Connection {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Connection() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Connection() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  bool ok() const { return multi != nullptr && easy != nullptr; }
};

// What one exchange collects while it runs.
struct HttpClient::Transfer {
  // inputs
  std::size_t max_body = 0;
  std::optional<std::size_t> max_error_body;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;

  // progress
  HttpHead head;
  bool head_complete = false;
  // The next header line must be a status line: at the start, and after each complete 1xx head.
  bool expect_status_line = true;
  std::size_t head_bytes = 0;
  // The answer cannot be read as HTTP: a line that is neither a status line where one must come
  // nor a header, a head too large, or body bytes before a complete head.
  bool malformed = false;
  bool connected = false;
  Clock::time_point last_receive{};
  Clock::time_point last_send{};
  curl_off_t sent = 0;
  curl_off_t send_total = 0;
  std::string body;
  bool body_over_limit = false;
  bool stopped_by_handler = false;
  bool handler_failed = false;

  std::size_t cap() const {
    if (max_error_body && head.status >= 300) return *max_error_body;
    return max_body;
  }

  // "HTTP/x.y NNN ...": the status, or none.
  static std::optional<int> status_of(std::string_view line) {
    if (!line.starts_with("HTTP/")) return std::nullopt;
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space + 4 > line.size()) return std::nullopt;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
      const char c = line[i];
      if (c < '0' || c > '9') return std::nullopt;
      status = status * 10 + (c - '0');
    }
    if (space + 4 < line.size() && line[space + 4] != ' ' && line[space + 4] != '\r' && line[space + 4] != '\n')
      return std::nullopt;
    return status;
  }

  // A header name is a token: visible ASCII without separators.
  static bool is_token(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (u <= 32 || u >= 127 || std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos)
        return false;
    }
    return true;
  }

  size_t refuse_head() {
    malformed = true;
    return 0;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t len = size * n;
    const std::string_view line(data, len);
    t->last_receive = Clock::now();
    t->head_bytes += len;
    if (t->head_bytes > kMaxHeadBytes) return t->refuse_head();
    // A status line starts a head, and only a head: the first one, or the next after a complete
    // interim (1xx) answer. Anywhere else a line beginning "HTTP/" is no status line.
    if (t->expect_status_line) {
      const auto status = status_of(line);
      if (!status) return t->refuse_head();
      t->head = HttpHead{};
      t->head.status = *status;
      t->expect_status_line = false;
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      // Nothing here asks to switch protocols: what follows a 101 is no HTTP answer at all.
      if (t->head.status == 101) return t->refuse_head();
      if (t->head.status >= 100 && t->head.status < 200) {
        // An interim answer; the final head follows.
        t->expect_status_line = true;
        return len;
      }
      t->head_complete = true;
      // A whole body read into memory is given its room at once when its length is known and
      // within the cap: a large answer then takes its size, not up to twice that while it grows.
      if (t->on_chunk == nullptr) {
        if (const auto length = t->head.headers.get("Content-Length")) {
          std::size_t n = 0;
          const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
          if (ec == std::errc() && end == length->data() + length->size() && n <= t->cap()) t->body.reserve(n);
        }
      }
      if (t->on_head != nullptr) {
        bool go_on = false;
        try {
          go_on = (*t->on_head)(t->head);
        } catch (...) {
          t->handler_failed = true;
          return 0;
        }
        if (!go_on) {
          t->stopped_by_handler = true;
          return 0;
        }
      }
      return len;
    }
    const std::string_view trimmed = trim_ows(line);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      t->head.headers.continue_last(trimmed);
      return len;
    }
    const auto colon = trimmed.find(':');
    if (colon == std::string_view::npos || !is_token(trimmed.substr(0, colon))) return t->refuse_head();
    t->head.headers.add(std::string(trimmed.substr(0, colon)), std::string(trim_ows(trimmed.substr(colon + 1))));
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t len = size * n;
    t->last_receive = Clock::now();
    // Bytes of a body with no complete head before them belong to no answer.
    if (!t->head_complete) return t->refuse_head();
    if (t->on_chunk != nullptr) {
      bool go_on = false;
      try {
        go_on = (*t->on_chunk)(std::string_view(data, len));
      } catch (...) {
        // The handler could not take the bytes (out of memory): the body was not read.
        t->handler_failed = true;
        return 0;
      }
      // The time the handler took was ours, not a silence of the peer's (a handler may wait for
      // room to pass the bytes on).
      t->last_receive = Clock::now();
      if (!go_on) {
        t->stopped_by_handler = true;
        return 0;
      }
      return len;
    }
    const std::size_t cap = t->cap();
    const std::size_t room = cap + 1 - std::min(cap + 1, t->body.size());
    t->body.append(data, std::min(len, room));
    if (t->body.size() > cap) {
      t->body_over_limit = true;
      return 0;  // stop reading: one byte past the cap is proof enough
    }
    return len;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    if (ulnow != t->sent) {
      t->sent = ulnow;
      t->last_send = Clock::now();
    }
    t->send_total = ultotal;
    return 0;
  }

  static int on_prereq(void* self, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(self);
    t->connected = true;
    t->last_receive = t->last_send = Clock::now();
    return CURL_PREREQFUNC_OK;
  }
};

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) { global_init(); }

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Connection> HttpClient::take_connection() const {
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  auto c = std::make_unique<Connection>();
  if (!c->ok()) return nullptr;
  return c;
}

void HttpClient::give_back(std::unique_ptr<Connection> connection) const {
  curl_easy_reset(connection->easy);
  std::lock_guard<std::mutex> lock(pool_mutex_);
  if (idle_.size() < 8) idle_.push_back(std::move(connection));
}

std::expected<HttpHead, HttpError> HttpClient::perform(const HttpRequest& request, Transfer& t, HttpStop* stop) const {
  const auto fail = [&](HttpFailure f) -> std::unexpected<HttpError> {
    return std::unexpected(HttpError{f, t.head_complete ? std::optional<HttpHead>(t.head) : std::nullopt});
  };
  if (stop != nullptr && stop->stopped()) return fail(HttpFailure::Stopped);

  auto connection = take_connection();
  if (!connection) return fail(HttpFailure::ConnectFailed);
  CURL* easy = connection->easy;
  CURLM* multi = connection->multi;

  Slist headers;
  bool ok = slist_append(headers, "Expect:");
  for (const auto& h : request.headers) ok = ok && slist_append(headers, h.name + ": " + h.value);
  Slist connect_to;
  for (const auto& entry : settings_.connect_to) ok = ok && slist_append(connect_to, entry);
  if (!ok) return fail(HttpFailure::ConnectFailed);

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR,
                   settings_.scheme == HttpClientSettings::Scheme::Https ? "https" : "http");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  // HTTP/1.1 only, and ALPN offers nothing else: over HTTP/2 libcurl sends a request again by
  // itself whenever the server refuses its stream, and nothing here may ever go out twice.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(settings_.receive_buffer));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
  if (!settings_.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());

  // Trust exactly the roots we carry, never the system store.
  curl_blob ca{};
  if (settings_.scheme == HttpClientSettings::Scheme::Https) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    ca.data = const_cast<char*>(settings_.ca_bundle_pem.data());
    ca.len = settings_.ca_bundle_pem.size();
    ca.flags = CURL_BLOB_COPY;
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Schannel also asks whether the certificate was revoked; an authority that publishes no
    // revocation list (or one out of reach) must not make every certificate it signed unusable.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
  }

  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // libcurl silently sends a request again when a reused connection dies before any answer
    // byte. That is harmless for a GET but would repeat whatever the user asked for, so every
    // other method gets a connection of its own: a fresh connection is never retried.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    if (request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);

  const auto start = Clock::now();
  const auto deadline_length = request.deadline ? request.deadline : settings_.deadline;
  const bool has_deadline = deadline_length.has_value();
  const Clock::time_point deadline = has_deadline ? start + *deadline_length : Clock::time_point::max();

  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return fail(HttpFailure::ConnectFailed);
  if (stop != nullptr) stop->attach(multi);

  std::optional<HttpFailure> own_failure;
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      own_failure = t.connected ? HttpFailure::ReadFailed : HttpFailure::ConnectFailed;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;

    const auto now = Clock::now();
    if (stop != nullptr && stop->stopped()) {
      own_failure = HttpFailure::Stopped;
      break;
    }
    // No wake-up for nothing: the poll ends for the socket, libcurl's own timers, a stop (which
    // wakes the handle), or the nearest of our limits below.
    auto wait = std::chrono::milliseconds(60'000);
    if (has_deadline) {
      if (now >= deadline) {
        own_failure = t.connected ? HttpFailure::DeadlinePassed : HttpFailure::ConnectTimedOut;
        break;
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
    if (t.connected) {
      const bool sending = t.send_total > 0 && t.sent < t.send_total;
      const auto& limit = sending && settings_.send_timeout ? settings_.send_timeout : settings_.idle_timeout;
      if (limit) {
        const auto since = sending ? t.last_send : std::max(t.last_receive, t.last_send);
        const auto until = since + *limit;
        if (now >= until) {
          own_failure = sending ? HttpFailure::SendFailed : HttpFailure::IdleTimedOut;
          break;
        }
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(until - now));
      }
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long>(1, wait.count())), nullptr);
  }

  if (stop != nullptr) stop->detach();
  curl_multi_remove_handle(multi, easy);
  // The easy handle keeps pointers to our header list; drop them before the list goes.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, nullptr);
  give_back(std::move(connection));

  if (t.malformed) return fail(HttpFailure::MalformedResponse);
  if (t.handler_failed) return fail(HttpFailure::ReadFailed);
  if (own_failure) return fail(*own_failure);
  if (t.stopped_by_handler || (stop != nullptr && stop->stopped())) return fail(HttpFailure::Stopped);
  if (t.body_over_limit) return t.head;

  switch (result) {
    case CURLE_OK:
      if (!t.head_complete) return fail(HttpFailure::MalformedResponse);
      return t.head;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (!t.connected) return fail(HttpFailure::InvalidUrl);
      return fail(HttpFailure::MalformedResponse);  // e.g. an HTTP/0.9 answer
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return fail(HttpFailure::ResolveFailed);
    case CURLE_COULDNT_CONNECT: return fail(HttpFailure::ConnectFailed);
    case CURLE_OPERATION_TIMEDOUT:
      return fail(t.connected ? HttpFailure::DeadlinePassed : HttpFailure::ConnectTimedOut);
    case CURLE_WEIRD_SERVER_REPLY:
      return fail(t.head_complete ? HttpFailure::ReadFailed : HttpFailure::MalformedResponse);
    case CURLE_OUT_OF_MEMORY:
      // libcurl refuses a header line too long to keep with this code; any other shortage of
      // memory breaks the exchange off.
      if (!t.connected) return fail(HttpFailure::ConnectFailed);
      return fail(t.head_complete ? HttpFailure::ReadFailed : HttpFailure::MalformedResponse);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return fail(t.connected ? HttpFailure::ReadFailed : HttpFailure::TlsFailed);
    case CURLE_SEND_ERROR: return fail(t.connected ? HttpFailure::SendFailed : HttpFailure::ConnectFailed);
    default: return fail(t.connected ? HttpFailure::ReadFailed : HttpFailure::ConnectFailed);
  }
}

std::expected<HttpResponse, HttpError> HttpClient::request(const HttpRequest& request, std::size_t max_body,
                                                           std::optional<std::size_t> max_error_body) const {
  Transfer t;
  t.max_body = max_body;
  t.max_error_body = max_error_body;
  auto head = perform(request, t, nullptr);
  if (!head) return std::unexpected(std::move(head.error()));
  HttpResponse response;
  response.head = std::move(*head);
  response.body = std::move(t.body);
  response.body_over_limit = t.body_over_limit;
  return response;
}

std::expected<HttpHead, HttpError> HttpClient::stream(const HttpRequest& request, HttpStop* stop,
                                                      const HeadHandler& on_head, const ChunkHandler& on_chunk) const {
  Transfer t;
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  return perform(request, t, stop);
}

}  // namespace orv::platform
