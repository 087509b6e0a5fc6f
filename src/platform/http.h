// The program's one HTTP client, on libcurl. Plain loopback HTTP and verified HTTPS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

class HttpHeaders {
 public:
  void add(std::string name, std::string value) { list_.push_back({std::move(name), std::move(value)}); }
  // An obsolete folded line continues the previous header's value.
  void continue_last(std::string_view more) {
    if (list_.empty()) return;
    list_.back().value += ' ';
    list_.back().value += more;
  }
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<HttpHeader>& list() const { return list_; }
  void clear() { list_.clear(); }

 private:
  std::vector<HttpHeader> list_;
};

// Status line and headers of a final (non-1xx) response.
struct HttpHead {
  int status = 0;
  HttpHeaders headers;
};

// Every way a request can fail. The first group means there was no answer at all; the second
// means the connection was open and the exchange broke off.
enum class HttpFailure {
  InvalidUrl,
  ResolveFailed,
  ConnectFailed,
  ConnectTimedOut,
  TlsFailed,
  MalformedResponse,
  // on an open connection
  SendFailed,
  ReadFailed,
  DeadlinePassed,
  IdleTimedOut,
  // ended on purpose by the caller
  Stopped,
};

// True for the failures where no answer began (nothing was exchanged on an open connection).
bool is_no_answer(HttpFailure failure);

struct HttpError {
  HttpFailure failure;
  // The status line and headers, when they had fully arrived before the failure.
  std::optional<HttpHead> head;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // Overrides the client's overall deadline for this request.
  std::optional<std::chrono::milliseconds> deadline;
};

struct HttpResponse {
  HttpHead head;
  std::string body;
  // More than the cap arrived; `body` holds the cap plus one byte and reading stopped there.
  bool body_over_limit = false;
};

struct HttpClientSettings {
  enum class Scheme { Http, Https };
  Scheme scheme = Scheme::Http;
  std::chrono::milliseconds connect_timeout{15'000};
  // The whole exchange, connecting included. None: no overall limit.
  std::optional<std::chrono::milliseconds> deadline;
  // Once connected: no byte received for this long ends the exchange.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // While the request body is going out: no progress for this long ends the exchange.
  std::optional<std::chrono::milliseconds> send_timeout;
  // Trusted roots for HTTPS, in PEM. Nothing else is trusted, the system store included.
  std::string ca_bundle_pem;
  std::string user_agent;  // empty: no User-Agent header
  std::size_t receive_buffer = 16 * 1024;
  // For tests only: "host:port:address:port" entries that send a name to another address
  // while TLS still checks the original name.
  std::vector<std::string> connect_to;
};

// Lets another thread end a streamed request at once.
class HttpStop {
 public:
  void stop();
  bool stopped() const { return stopped_.load(); }

 private:
  friend class HttpClient;
  void attach(void* multi);
  void detach();

  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  void* multi_ = nullptr;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One whole exchange. The body is read up to `max_body` bytes plus one; with a final status
  // of 300 or more the cap is `max_error_body` instead, when one is given.
  std::expected<HttpResponse, HttpError> request(const HttpRequest& request, std::size_t max_body,
                                                 std::optional<std::size_t> max_error_body = std::nullopt) const;

  // A streamed exchange: `on_head` sees the final head (return false to stop), then `on_chunk`
  // sees the body as it arrives (return false to stop). Success means the body ended normally.
  using HeadHandler = std::function<bool(const HttpHead&)>;
  using ChunkHandler = std::function<bool(std::string_view)>;
  std::expected<HttpHead, HttpError> stream(const HttpRequest& request, HttpStop* stop, const HeadHandler& on_head,
                                            const ChunkHandler& on_chunk) const;

 private:
  struct Connection;
  struct Transfer;
  std::unique_ptr<Connection> take_connection() const;
  void give_back(std::unique_ptr<Connection> connection) const;
  std::expected<HttpHead, HttpError> perform(const HttpRequest& request, Transfer& transfer, HttpStop* stop) const;

  HttpClientSettings settings_;
  mutable std::mutex pool_mutex_;
  mutable std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace orv::platform
