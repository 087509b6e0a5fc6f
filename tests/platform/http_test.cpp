/*
 * Runs an HTTP client against small servers on the loopback address and checks what comes back: a
 * whole response, a stream of chunks, or an error with a failure class and sometimes a head. The
 * fixture's routes give well-formed answers, slow or endless ones included, while raw socket
 * servers send broken heads, resets and silence that a proper server library would not produce.
 * Whole requests collect the body up to a cap; streams pass the head to one handler and then the
 * bytes to another, and either kind ends in the same failure classes. Timing tests depend on a
 * pause lying clearly on one side of one time limit, so pauses and limits have to be changed
 * together.
 */
#include "platform/http.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <atomic>
#include <future>
#include <thread>

#include "service-host/certificates.h"
#include "support/raw_server.h"
#include "support/server_thread.h"

using namespace orv::platform;
using namespace orv::testing;
using namespace std::chrono_literals;

namespace {

// Base limits for the tests. The 20 s idle limit is far above the server pauses used here, so a
// test that wants a time-out shortens one limit and knows which one fired.
HttpClientSettings loopback_settings() {
  HttpClientSettings s;
  s.connect_timeout = 3s;
  s.idle_timeout = 20s;
  s.send_timeout = 5s;
  return s;
}

// Sets nothing but the URL. Tests for other methods start from this too and then fill in the
// method, body, headers or deadline.
HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

// Googletest builds a new fixture for each test, so a test has its own server and client and no
// kept-alive connection carries over from the test before.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    // Sends the Authorization value back in a response header, which shows that the request header
    // really arrived. The mixed-case content type lets a test see that header values are not
    // normalised.
    s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Echo-Auth", req.get_header_value("Authorization"));
      res.set_content("hello", "Application/JSON; charset=utf-8");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, req.get_header_value("Content-Type"));
    });
    // The query picks the status and the body length, so a table row can ask for a body of exactly
    // the cap or one byte more. Both parameters are required: the number parsing throws on empty
    // text.
    s.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("status"));
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "application/json");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/hello");
    });
    // The provider is called again with the count of bytes already written. Offset 0 sends "first"
    // at once, so head and first bytes are out before the pause; the next call waits, sends
    // "second" and ends the body.
    s.Get("/slow-body", [](const httplib::Request& req, httplib::Response& res) {
      const auto pause = std::chrono::milliseconds(std::stoi(req.get_param_value("ms")));
      res.set_chunked_content_provider("text/plain", [pause](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("first", 5);
          return true;
        }
        std::this_thread::sleep_for(pause);
        sink.write("second", 6);
        sink.done();
        return true;
      });
    });
    s.Get("/chunks", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [](size_t offset, httplib::DataSink& sink) {
        // Each chunk is 4 bytes, so offsets 0, 4 and 8 give 0, 1 and 2, and offset 12 gives 3,
        // which starts the silent phase. A chunk of another length would break this count.
        const int i = static_cast<int>(offset / 4);
        if (i < 3) {
          sink.write(("c" + std::to_string(i) + "\n\n").c_str(), 4);
          std::this_thread::sleep_for(50ms);
          return true;
        }
        // then stays silent until the client goes away
        std::this_thread::sleep_for(50ms);
        // Returning false once the client has gone ends the provider; otherwise this handler would
        // keep its server thread busy for ever.
        return sink.is_writable();
      });
    });
    // Routes are registered before the server starts, so no request can meet a half-filled route
    // table.
    server_.start();
  }

  // Declared before the client and therefore destroyed after it: the client goes away while the
  // server still exists.
  ServerThread<> server_;
  HttpClient client_{loopback_settings()};
};

}  // namespace

TEST_F(HttpTest, WholeRequestWithHeadersAndBody) {
  HttpRequest r = get(server_.origin() + "/hello");
  r.headers.push_back({"Authorization", "Bearer abc"});
  const auto res = client_.request(r, 1024);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->head.status, 200);
  EXPECT_EQ(res->body, "hello");
  // Names are looked up in another case than the server sent them, while the value must keep its
  // own case. A header that is absent gives an empty result, not an empty string.
  EXPECT_EQ(res->head.headers.get("content-type"), "Application/JSON; charset=utf-8");
  EXPECT_EQ(res->head.headers.get("X-ECHO-AUTH"), "Bearer abc");
  EXPECT_FALSE(res->head.headers.get("missing"));

  HttpRequest post;
  post.method = "POST";
  post.url = server_.origin() + "/echo";
  post.headers.push_back({"Content-Type", "application/json"});
  post.body = R"({"title":"x"})";
  const auto echoed = client_.request(post, 1024);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->body, R"({"title":"x"})");
}

TEST(HttpConnections, GetsShareAKeptAliveConnectionOtherMethodsNever) {
  // Counts connections; answers every request on a connection until the client leaves.
  std::atomic<int> connections{0};
  RawServer server([&](int fd, const std::string& first) {
    ++connections;
    // The request bytes already read are passed in, so parsing starts from them and reads the
    // socket only when no blank line is found yet.
    std::string buffer = first;
    while (true) {
      const auto end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const bool post = buffer.starts_with("POST");
      // Drops the answered request: the head, the 4 bytes of the blank line and a POST's 2-byte
      // body. Bytes left over would be taken for the start of the next request on this connection.
      buffer.erase(0, end + 4 + (post ? 2 : 0));  // the POSTs below carry "{}"
      RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
    ::close(fd);
  });
  HttpClient client(loopback_settings());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.request(get(server.origin() + "/"), 64));
  // Three GETs in a row, one connection. The later count of 4 is this one plus a new one each for
  // POST, PUT and DELETE, even though an idle connection was there to take.
  EXPECT_EQ(connections.load(), 1);
  for (const std::string method : {"POST", "PUT", "DELETE"}) {
    HttpRequest r = get(server.origin() + "/");
    r.method = method;
    r.body = "{}";
    ASSERT_TRUE(client.request(r, 64)) << method;
  }
  EXPECT_EQ(connections.load(), 4);
}

TEST_F(HttpTest, BodyCapTellsTooLargeFromExactlyTheLimit) {
  struct Row {
    int status;
    std::size_t n;
    std::size_t cap;
    std::optional<std::size_t> error_cap;
    bool over;
  };
  // The third row shows that an empty body fits a cap of 0. The last two have a large general cap,
  // so only the error cap of 16 can decide them.
  const std::vector<Row> rows = {
      {200, 1000, 1000, std::nullopt, false}, {200, 1001, 1000, std::nullopt, true},
      {200, 0, 0, std::nullopt, false},       {404, 1000, 1 << 20, 16, true},  // error answers get their own cap
      {404, 16, 1 << 20, 16, false},
  };
  for (const auto& r : rows) {
    const auto res = client_.request(
        get(server_.origin() + "/sized?status=" + std::to_string(r.status) + "&n=" + std::to_string(r.n)), r.cap,
        r.error_cap);
    ASSERT_TRUE(res) << r.n;
    EXPECT_EQ(res->head.status, r.status);
    EXPECT_EQ(res->body_over_limit, r.over) << r.n;
    // A body over its cap is cut one byte past it: 1001 bytes for the cap of 1000, and 17 for the
    // 404 with an error cap of 16. A body that fits has its full length n.
    EXPECT_EQ(res->body.size(), r.over ? (r.error_cap && r.status >= 300 ? *r.error_cap : r.cap) + 1 : r.n);
  }
}

TEST_F(HttpTest, RedirectComesBackUnfollowed) {
  const auto res = client_.request(get(server_.origin() + "/redirect"), 1024);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->head.status, 302);
  EXPECT_EQ(res->head.headers.get("location"), "/hello");
}

TEST_F(HttpTest, ProxyVariablesAreIgnored) {
  // A client that obeyed these variables would go to port 9 on loopback, where no server of this
  // test listens, and fail.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  const auto res = client_.request(get(server_.origin() + "/hello"), 1024);
  // Cleared before the first assertion, because a failing ASSERT returns at once and would leave
  // the variables set for later tests in the process.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hello");
}

TEST_F(HttpTest, IdleTimeoutEndsASilentExchange) {
  HttpClientSettings s = loopback_settings();
  s.idle_timeout = 200ms;
  HttpClient client(s);
  // The server pauses for 1000 ms against an idle limit of 200 ms, after the head and "first" have
  // gone out. So the error carries the head, and the failure does not count as no answer.
  const auto res = client.request(get(server_.origin() + "/slow-body?ms=1000"), 1024);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().failure, HttpFailure::IdleTimedOut);
  EXPECT_FALSE(is_no_answer(res.error().failure));
  ASSERT_TRUE(res.error().head);  // the head had arrived
  EXPECT_EQ(res.error().head->status, 200);
  // A pause shorter than the idle time-out is fine.
  EXPECT_TRUE(client.request(get(server_.origin() + "/slow-body?ms=50"), 1024));
}

// The idle time-out is the peer's silence: a chunk handler that takes longer than it (waiting for
// room to pass the bytes on) does not end an exchange whose peer goes on sending.
TEST_F(HttpTest, TheChunkHandlersOwnTimeIsNotTheServersSilence) {
  HttpClientSettings s = loopback_settings();
  s.idle_timeout = 2s;
  HttpClient client(s);
  std::string seen;
  const auto streamed = client.stream(
      get(server_.origin() + "/slow-body?ms=3000"), nullptr, [](const HttpHead&) { return true; },
      [&](std::string_view chunk) {
        // Only the first chunk is held up. The handler's 2.5 s exceed the 2 s idle limit, but the
        // server sends again about 3 s after its first bytes, so the client waits only some 0.5 s
        // for the peer.
        if (seen.empty()) std::this_thread::sleep_for(2500ms);
        seen += chunk;
        return true;
      });
  ASSERT_TRUE(streamed) << static_cast<int>(streamed.error().failure);
  EXPECT_EQ(seen, "firstsecond");
}

TEST_F(HttpTest, DeadlineCoversTheWholeExchange) {
  HttpRequest r = get(server_.origin() + "/slow-body?ms=1000");
  // The deadline belongs to the request, not the client. At 200 ms it falls inside the server's
  // 1000 ms pause, long before the 20 s idle limit could fire.
  r.deadline = 200ms;
  const auto res = client_.request(r, 1024);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().failure, HttpFailure::DeadlinePassed);
}

TEST(HttpFailures, NoAnswerClasses) {
  HttpClient client(loopback_settings());
  // Nothing listens on a port we just closed.
  int closed_port = 0;
  {
    // Made only to obtain a free port number; leaving the block destroys the server and gives the
    // port up.
    RawServer probe([](int fd, const std::string&) { RawServer::reset(fd); });
    closed_port = probe.port();
  }
  const auto refused = client.request(get("http://127.0.0.1:" + std::to_string(closed_port) + "/"), 64);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, HttpFailure::ConnectFailed);
  EXPECT_TRUE(is_no_answer(refused.error().failure));

  // The top-level name "invalid" is reserved and never resolves, so this needs no particular
  // network.
  const auto unresolved = client.request(get("http://name.invalid/"), 64);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().failure, HttpFailure::ResolveFailed);

  RawServer garbage([](int fd, const std::string&) {
    RawServer::send_all(fd, "NOT-HTTP garbage\r\n\r\n");
    ::close(fd);
  });
  const auto malformed = client.request(get(garbage.origin() + "/"), 64);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().failure, HttpFailure::MalformedResponse);
  EXPECT_TRUE(is_no_answer(malformed.error().failure));
}

// A status line starts a head only where a head begins; body bytes never arrive without one.
TEST(HttpFailures, HeadsAreReadByTheirRules) {
  struct Row {
    std::string name;
    std::string answer;
    std::optional<HttpFailure> failure;  // none: the answer is read
    // Status and body are compared only in rows without a failure; the others leave them at 0 and
    // empty.
    int status = 0;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"a status line inside a head",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nHTTP/1.1 100 Continue: x\r\n\r\n{}",
       HttpFailure::MalformedResponse, 0, ""},
      {"a header line without a name", "HTTP/1.1 200 OK\r\nnot a header\r\nContent-Length: 2\r\n\r\nok",
       HttpFailure::MalformedResponse, 0, ""},
      {"a head of 200 KB", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'a') + "\r\n\r\n{}",
       HttpFailure::MalformedResponse, 0, ""},
      {"many headers past the bound",
       "HTTP/1.1 200 OK\r\n" +
           [] {
             std::string h;
             // No line here is longer than 12 bytes, but together they come to about 349 KB. This
             // row therefore tests a bound on the head as a whole, where the row before it has one
             // huge line.
             for (int i = 0; i < 30000; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
             return h;
           }() +
           "\r\n{}",
       HttpFailure::MalformedResponse, 0, ""},
      {"a switch of protocols nothing asked for",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       HttpFailure::MalformedResponse, 0, ""},
      {"an interim head, then the final one",
       "HTTP/1.1 100 Continue\r\nX-Note: wait\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", std::nullopt, 200,
       "ok"},
      {"a final head with a header named like a status",
       "HTTP/1.1 200 OK\r\nHTTP-Note: 100\r\nContent-Length: 2\r\n\r\nok", std::nullopt, 200, "ok"},
  };
  HttpClient client(loopback_settings());
  for (const auto& row : rows) {
    // Answers both calls below. It closes after each answer, so the streamed request cannot reuse
    // the first connection, and an answer without a Content-Length ends at the close.
    RawServer server([&](int fd, const std::string&) {
      RawServer::send_all(fd, row.answer);
      ::close(fd);
    });
    const auto whole = client.request(get(server.origin() + "/"), 1024);
    std::string seen;
    bool head_seen = false;
    const auto streamed = client.stream(
        get(server.origin() + "/"), nullptr,
        [&](const HttpHead&) {
          head_seen = true;
          return true;
        },
        [&](std::string_view chunk) {
          seen += chunk;
          return true;
        });
    // A bad head must fail the same way in both calls, and the stream must fail before either
    // handler is called, so a caller never acts on part of a bad answer.
    if (row.failure) {
      ASSERT_FALSE(whole) << row.name;
      EXPECT_EQ(whole.error().failure, *row.failure) << row.name;
      EXPECT_TRUE(is_no_answer(whole.error().failure)) << row.name;
      ASSERT_FALSE(streamed) << row.name;
      EXPECT_EQ(streamed.error().failure, *row.failure) << row.name;
      EXPECT_FALSE(head_seen) << row.name;
      EXPECT_EQ(seen, "") << row.name;
    } else {
      ASSERT_TRUE(whole) << row.name;
      EXPECT_EQ(whole->head.status, row.status) << row.name;
      EXPECT_EQ(whole->body, row.body) << row.name;
      ASSERT_TRUE(streamed) << row.name;
      EXPECT_EQ(seen, row.body) << row.name;
    }
  }
}

// A chunk handler that cannot take the bytes has not read the body: a failed read, never an end.
TEST_F(HttpTest, AChunkHandlerThatFailsIsAFailedRead) {
  const auto failed = client_.stream(
      get(server_.origin() + "/chunks"), nullptr, [](const HttpHead&) { return true; },
      [](std::string_view) -> bool { throw std::bad_alloc(); });
  ASSERT_FALSE(failed);
  // The exception does not leave the call; it becomes a read failure that still carries the head.
  // A handler that returns false gives Stopped instead, so the two cases stay apart.
  EXPECT_EQ(failed.error().failure, HttpFailure::ReadFailed);
  EXPECT_TRUE(failed.error().head);
}

TEST(HttpFailures, ExchangeClasses) {
  HttpClient client(loopback_settings());
  RawServer resets([](int fd, const std::string&) {
    // Promises 100 bytes and sends 11, so the body is plainly unfinished when the connection
    // breaks.
    RawServer::send_all(
        fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"partial\":");
    // Gives the client time to read the head first: a reset can discard bytes that the receiver
    // has not read yet, and the test expects the head in the error.
    std::this_thread::sleep_for(50ms);
    RawServer::reset(fd);
  });
  const auto reset = client.request(get(resets.origin() + "/"), 1024);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().failure, HttpFailure::ReadFailed);
  EXPECT_FALSE(is_no_answer(reset.error().failure));
  ASSERT_TRUE(reset.error().head);
  EXPECT_EQ(reset.error().head->status, 200);

  RawServer silent([](int fd, const std::string&) {
    char b;
    ::recv(fd, &b, 1, 0);  // until the client gives up
    ::close(fd);
  });
  HttpRequest r = get(silent.origin() + "/");
  // No byte ever comes, and the idle limit is 20 s, so the 300 ms deadline ends the exchange and
  // there is no head to report.
  r.deadline = 300ms;
  const auto timed_out = client.request(r, 1024);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().failure, HttpFailure::DeadlinePassed);
  EXPECT_FALSE(timed_out.error().head);
}

TEST_F(HttpTest, StreamDeliversChunksAsTheyComeAndStopsAtOnce) {
  std::promise<void> third;
  std::string seen;
  HttpStop stop;
  std::thread stopper;
  const auto result = client_.stream(
      get(server_.origin() + "/chunks"), &stop, [](const HttpHead& head) { return head.status == 200; },
      [&](std::string_view chunk) {
        seen += chunk;
        // Twelve bytes are the three 4-byte chunks, however the reads split them. The stop comes
        // from another thread while the server has fallen silent; a client that did not wake for
        // it would end with an idle time-out instead of Stopped.
        if (seen.size() == 12) stopper = std::thread([&] { stop.stop(); });
        return true;
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure, HttpFailure::Stopped);
  EXPECT_EQ(seen, "c0\n\nc1\n\nc2\n\n");
  // The thread uses the local stop object by reference, so it has to finish before that object
  // goes out of scope.
  stopper.join();

  // A handler that says no ends the stream too.
  const auto refused = client_.stream(
      get(server_.origin() + "/chunks"), nullptr, [](const HttpHead&) { return true; },
      [](std::string_view) { return false; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, HttpFailure::Stopped);
}

TEST(Https, TrustsExactlyTheGivenRootsAndKeepsTheOriginalName) {
  auto certs = service_host::make_certificates({"service.test"}, "Orvessa Test CA");
  ServerThread<httplib::SSLServer> server(certs.certificate, certs.key);
  server.server().Get("/api/mobile/config", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();

  HttpClientSettings s;
  s.scheme = HttpClientSettings::Scheme::Https;
  s.ca_bundle_pem = certs.ca_pem;
  // Sends connections meant for service.test:443 to the test server's port on loopback. The URL
  // keeps the original name, and that is the name the certificate is checked against.
  s.connect_to = {"service.test:443:127.0.0.1:" + std::to_string(server.port())};
  HttpClient client(s);
  const auto ok = client.request(get("https://service.test/api/mobile/config"), 1024);
  ASSERT_TRUE(ok) << static_cast<int>(ok.error().failure);
  EXPECT_EQ(ok->body, "{}");

  // Another authority is not trusted; neither is the system store.
  auto other = service_host::make_certificates({"service.test"}, "Another Test CA");
  // The server still presents the first authority's certificate and the name still matches, so
  // only the change of root can cause this failure.
  s.ca_bundle_pem = other.ca_pem;
  HttpClient untrusting(s);
  const auto refused = untrusting.request(get("https://service.test/api/mobile/config"), 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, HttpFailure::TlsFailed);
  EXPECT_TRUE(is_no_answer(refused.error().failure));

  // A name the certificate does not cover fails even though the address is right.
  s.ca_bundle_pem = certs.ca_pem;
  s.connect_to = {"other.test:443:127.0.0.1:" + std::to_string(server.port())};
  HttpClient wrong_name(s);
  const auto mismatch = wrong_name.request(get("https://other.test/api/mobile/config"), 1024);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().failure, HttpFailure::TlsFailed);

  // Plain http is refused by an HTTPS client.
  const auto plain = client.request(get("http://127.0.0.1:1/"), 64);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(is_no_answer(plain.error().failure));
}

// The Windows build's HTTPS tests run under Wine, whose certificate check rejects an ECDSA signature
// whose r or s is shorter than 32 bytes (one signature in about 128): the test authority must
// never make one, or about one run in 64 fails its HTTPS cases.
TEST(TestAuthority, SignsOnlyWithFullLengthSignatures) {
  // Read from the signature's DER bytes: SEQUENCE { INTEGER r, INTEGER s }, each integer a
  // positive number with a 0 byte in front when its top bit is set.
  const auto full_length = [](const X509* cert) {
    const ASN1_BIT_STRING* signature = nullptr;
    // The pointer leads into the certificate and is not freed here; it is valid only as long as
    // the certificate.
    X509_get0_signature(&signature, nullptr, cert);
    const unsigned char* der = signature->data;
    const int size = signature->length;
    // One length byte is enough: two 33-byte integers with their 2-byte headers make 70 bytes,
    // below the 128 where DER needs a longer form.
    if (size < 8 || der[0] != 0x30 || der[1] != size - 2) return false;
    int at = 2;
    for (int part = 0; part < 2; ++part) {
      if (at + 2 > size || der[at] != 0x02) return false;
      const int length = der[at + 1];
      // Has to come before the next check, which reads the integer's first byte and needs it to
      // exist inside the signature.
      if (at + 2 + length > size || length == 0) return false;
      // A length of 33 with a leading 0 counts as 32 and passes, as does 32 with a non-zero first
      // byte. A length of 31, or 32 with a leading 0, is a short number and fails.
      if (length - (der[at + 2] == 0 ? 1 : 0) != 32) return false;
      at += 2 + length;
    }
    // Nothing may follow the second integer.
    return at == size;
  };
  // Each round checks two signatures, 600 in all. At one short signature in about 128, an
  // authority that let them through would show between four and five on average, so a run would
  // rarely miss it.
  for (int i = 0; i < 300; ++i) {
    const auto certs = service_host::make_certificates({"api.example"}, "Test authority");
    // The BIO reads the PEM text in place without copying it, so the text must stay alive until
    // the certificate is parsed.
    BIO* bio = BIO_new_mem_buf(certs.ca_pem.data(), static_cast<int>(certs.ca_pem.size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(ca, nullptr);
    EXPECT_TRUE(full_length(ca)) << "the authority's own signature, set " << i;
    EXPECT_TRUE(full_length(certs.certificate)) << "the server certificate's signature, set " << i;
    X509_free(ca);
  }
}
