/*
 * Runs probe_direct_endpoint() against real loopback servers and checks which address it picks.
 * Endpoint plays the configured direct server and counts its health requests, while DirectUrl puts
 * that server's address into the environment before the probe reads it. A direct choice carries
 * the winning address with a trailing slash; otherwise the choice carries fallback_web_origin().
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "main/configuration.h"
#include "main/origins.h"
#include "main/tray_modes.h"
#include "support/server_thread.h"

using namespace orv::app;
using orv::testing::ServerThread;

namespace {

// A direct endpoint whose health path answers with the given status.
struct Endpoint {
  // The handlers hold this, so an Endpoint has to stay where it was built. Routes are registered
  // before start(), so the first request already finds them.
  explicit Endpoint(int status) {
    server.server().Get("/api/direct/health", [status, this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = status;
      if (status == 302) res.set_header("Location", "/elsewhere");
      res.set_content("{}", "application/json");
    });
    // Answers 200, so a probe that followed the 302 would end in a success and choose the direct
    // address.
    server.server().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server.start();
  }
  std::string url() const { return server.origin(); }
  ServerThread<> server;
  std::atomic<int> hits{0};
};

// Sets or clears the variable for one scope. The destructor clears it and does not bring back an
// earlier value.
struct DirectUrl {
  explicit DirectUrl(const std::optional<std::string>& value) {
    if (value)
      setenv("ORVESSA_DIRECT_URL", value->c_str(), 1);
    else
      unsetenv("ORVESSA_DIRECT_URL");
  }
  ~DirectUrl() { unsetenv("ORVESSA_DIRECT_URL"); }
};

}  // namespace

TEST(ProbeDirectEndpoint, OnlyExactly200Counts) {
  // 127.0.0.1:19141 is expected to be silent on a test machine.
  for (const int status : {204, 404, 302, 500}) {
    Endpoint endpoint(status);
    DirectUrl env(endpoint.url());
    const auto choice = probe_direct_endpoint();
    EXPECT_FALSE(choice.direct) << status;
    EXPECT_EQ(choice.url, fallback_web_origin());
    EXPECT_EQ(endpoint.hits.load(), 1) << "the redirect is not followed";
  }
  Endpoint ok(200);
  DirectUrl env(ok.url());  // no trailing slash: one is added
  const auto choice = probe_direct_endpoint();
  EXPECT_TRUE(choice.direct);
  EXPECT_EQ(choice.url, ok.url() + "/");
  EXPECT_EQ(mode_title(choice.direct), "Orvessa — direct");
}

TEST(ProbeDirectEndpoint, NothingAnswering) {
  DirectUrl env(std::nullopt);
  const auto choice = probe_direct_endpoint();
  EXPECT_FALSE(choice.direct);
  EXPECT_EQ(choice.url, fallback_web_origin());
  EXPECT_EQ(mode_title(choice.direct), "Orvessa — Nerith");
  DirectUrl unusable("not a url at all");
  EXPECT_FALSE(probe_direct_endpoint().direct);
}

TEST(ProbeDirectEndpoint, LoopbackCandidateWinsWhenItAnswers) {
  ServerThread<> loopback;
  loopback.server().Get("/api/direct/health",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  // The port is bound before the thread exists, so a skip here leaves no thread to join.
  if (!loopback.server().bind_to_port("127.0.0.1", 19141)) GTEST_SKIP() << "port 19141 is taken on this machine";
  std::thread t([&] { loopback.server().listen_after_bind(); });
  while (!loopback.server().is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Endpoint other(200);
  DirectUrl env(other.url());
  const auto choice = probe_direct_endpoint();
  loopback.server().stop();
  t.join();
  EXPECT_TRUE(choice.direct);
  EXPECT_EQ(choice.url, "http://127.0.0.1:19141/");
  // The loopback address is tried first, and its success keeps the configured one from being
  // contacted.
  EXPECT_EQ(other.hits.load(), 0);
}
