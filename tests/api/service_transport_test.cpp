// The transport against the reference service over real TLS: what is sent, how answers are
// classified, the bounds, and that a POST goes out at most once.
#include <gtest/gtest.h>

#include "api/remote_config.h"
#include "api/service_client.h"
#include "service-host/certificates.h"
#include "support/raw_server.h"
#include "support/service_host_process.h"

using namespace orv::api;
using orv::json::Json;
using orv::testing::ServiceHostProcess;

namespace {

const std::string kUnreachable = "Unable to connect securely. Check your internet connection and retry.";
const std::string kTimedOut =
    "The connection timed out. A sent message may still be running. Check the conversation before sending again.";

class Transport : public ::testing::Test {
 protected:
  std::string config_url() const { return client_.origins().service + "/api/mobile/config"; }
  std::expected<Json, ServiceError> get_config() const {
    return service_request(client_, config_url(), "GET", std::nullopt, std::nullopt, false);
  }
  ServiceHostProcess host_;
  ServiceClient client_{host_.client_settings()};
};

}  // namespace

TEST_F(Transport, ConfigurationInstallsThePublicKey) {
  EXPECT_FALSE(client_.public_key().has_value());
  // Nothing goes to the authentication host before a key is installed.
  EXPECT_EQ(auth_request(client_, "/otp", Json{{"email", "a@b.c"}}).error().display_text(),
            "Sign-in is unavailable. Check your connection and retry.");
  EXPECT_EQ(host_.count("POST /auth/v1/otp"), 0);
  ASSERT_TRUE(apply_remote_config(client_).has_value());
  ASSERT_TRUE(client_.public_key().has_value());
  EXPECT_TRUE(client_.public_key()->starts_with("sb_publishable_"));
  // The request carried the program's headers.
  const Json requests = host_.get("/__requests");
  const Json& last = requests["requests"].back();
  EXPECT_EQ(last["headers"].value("Origin", last["headers"].value("origin", "")), "https://api.nerith.example");
}

TEST_F(Transport, ConfigurationDocumentsThatAreRefused) {
  ASSERT_TRUE(apply_remote_config(client_).has_value());
  const std::string key = *client_.public_key();
  const Json good = get_config().value();
  struct Row {
    Json body;
    std::string text;
  };
  const auto with = [&](const std::string& member, Json value) {
    Json doc = good;
    if (value.is_null()) {
      doc.erase(member);
    } else {
      doc[member] = std::move(value);
    }
    return doc;
  };
  const std::vector<Row> rows = {
      {with("schema_version", "nerith.mobile-config.v2"), "The service returned an unsupported response."},
      {Json::array(), "The service returned an unsupported response."},
      {with("site_url", "https://api.nerith.example/"), "The app configuration does not match this service."},
      {with("site_url", "https://API.nerith.example"), "The app configuration does not match this service."},
      {with("access", nullptr), "The app configuration does not match this service."},
      {with("supabase_publishable_key", 42), "The response exceeded its contract."},
      {with("supabase_publishable_key", std::string(8193, 'k')), "The response exceeded its contract."},
      {with("supabase_publishable_key", "sb_secret_" + std::string(40, 'k')),
       "Invalid public authentication configuration."},
      {with("supabase_publishable_key", std::string(40, 'k')), "Only a public authentication key is accepted."},
  };
  for (const auto& r : rows) {
    host_.control({{"route", "GET /api/mobile/config"}, {"body", r.body.dump()}, {"times", 1}});
    const auto applied = apply_remote_config(client_);
    ASSERT_FALSE(applied.has_value()) << r.body.dump().substr(0, 80);
    EXPECT_EQ(applied.error().display_text(), r.text) << r.body.dump().substr(0, 80);
    EXPECT_EQ(client_.public_key(), key);  // the key installed before stays
  }
  // An empty 204 is an empty object, hence unsupported.
  host_.control({{"route", "GET /api/mobile/config"}, {"status", 204}, {"body", ""}, {"times", 1}});
  EXPECT_EQ(apply_remote_config(client_).error().display_text(), "The service returned an unsupported response.");
}

TEST_F(Transport, SuccessBodiesTypesAndSizes) {
  struct Row {
    Json control;
    std::optional<std::string> text;  // none: accepted
  };
  const std::vector<Row> rows = {
      {{{"pad_to", 4194304}}, std::nullopt},
      {{{"pad_to", 4194305}}, "The service response is too large."},
      {{{"content_type", "Application/JSON; Charset=UTF-8"}, {"body", "{}"}}, std::nullopt},
      {{{"content_type", "application/json"}, {"body", ""}}, std::nullopt},
      {{{"content_type", "text/html"}, {"body", "<html></html>"}}, "The service returned an unexpected response."},
      {{{"content_type", "application/json"}, {"body_hex", "7b2261223a22ff227d"}},  // {"a":"<FF>"}
       "The service returned an unexpected response."},
      {{{"content_type", "application/json"}, {"body", "{not json"}},
       "The service response could not be verified. Update the app or retry later."},
      {{{"status", 302}, {"redirect", "https://api.nerith.example/elsewhere"}},
       "The service tried to redirect this secure request. Update the app or retry later."},
  };
  for (const auto& r : rows) {
    Json control = r.control;
    control["route"] = "GET /api/mobile/config";
    control["times"] = 1;
    host_.control(control);
    const auto result = get_config();
    if (r.text) {
      ASSERT_FALSE(result.has_value()) << r.control.dump();
      EXPECT_EQ(result.error().display_text(), *r.text);
    } else {
      EXPECT_TRUE(result.has_value()) << r.control.dump();
    }
  }
}

TEST_F(Transport, StatusFailuresCarrySupportCodeAndTrace) {
  const std::string trace = "0123456789abcdef0123456789abcdef";
  host_.control({{"route", "GET /api/mobile/config"},
                 {"status", 500},
                 {"body", R"({"code":"BRIDGE_UPSTREAM_DOWN"})"},
                 {"headers", {{"X-Nerith-Trace-Id", trace}}},
                 {"times", 1}});
  const auto failed = get_config();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().http_status(), 500);
  EXPECT_EQ(failed.error().display_text(),
            "Orvessa is temporarily unavailable (HTTP 500). Support code: "
            "BRIDGE_UPSTREAM_DOWN. Trace: " +
                trace + ".");
  // Redirects from the authentication host are not followed either.
  ASSERT_TRUE(apply_remote_config(client_).has_value());
  host_.control(
      {{"route", "POST /auth/v1/otp"}, {"status", 302}, {"redirect", "https://auth.nerith.example/x"}, {"times", 1}});
  const auto redirected = auth_request(client_, "/otp", Json{{"email", "a@b.c"}});
  EXPECT_EQ(redirected.error().http_status(), 302);
  EXPECT_EQ(redirected.error().display_text(),
            "The service tried to redirect this secure request. Update the app or retry later.");
  // The authentication host's error bodies are never read; its 400 speaks of sign-in.
  ASSERT_TRUE(apply_remote_config(client_).has_value());
  host_.control({{"route", "POST /auth/v1/otp"}, {"status", 400}, {"body", R"({"code":"BRIDGE_X"})"}, {"times", 1}});
  EXPECT_EQ(auth_request(client_, "/otp", Json{{"email", "a@b.c"}}).error().display_text(),
            "Sign-in was not accepted. Check your email, code or password. If additional verification is required, use "
            "Nerith.");
}

TEST_F(Transport, RequestBodiesUpTo128KiB) {
  ASSERT_TRUE(apply_remote_config(client_).has_value());
  // {"email":"aaa..."}: the text is exactly the limit, then one byte more.
  const std::size_t overhead = std::string(R"({"email":""})").size();
  const Json exact = {{"email", std::string(131072 - overhead, 'a')}};
  const Json over = {{"email", std::string(131073 - overhead, 'a')}};
  (void)auth_request(client_, "/otp", exact);  // the host may refuse the address; it was sent
  EXPECT_EQ(host_.count("POST /auth/v1/otp"), 1);
  EXPECT_EQ(auth_request(client_, "/otp", over).error().display_text(), "The request is too large.");
  EXPECT_EQ(host_.count("POST /auth/v1/otp"), 1);
}

TEST_F(Transport, HeaderValuesWithControlsAreNeverSent) {
  ASSERT_TRUE(apply_remote_config(client_).has_value());
  const auto sent = service_request(client_, client_.origins().auth + "/auth/v1/user", "GET", std::nullopt,
                                    std::string("abc\r\nX-Injected: 1"), true);
  EXPECT_EQ(sent.error().display_text(), "The request could not be prepared.");
  EXPECT_EQ(host_.count("GET /auth/v1/user"), 0);
  // Nor is a body whose text is not UTF-8: it would go out changed.
  EXPECT_EQ(auth_request(client_, "/otp", Json{{"email", "a\xff@example.org"}}).error().display_text(),
            "The request could not be prepared.");
  EXPECT_EQ(host_.count("POST /auth/v1/otp"), 0);
}

TEST_F(Transport, FailureClasses) {
  // Refused: nothing listens where the names lead.
  int closed_port = 0;
  {
    orv::testing::RawServer probe([](int fd, const std::string&) { orv::testing::RawServer::reset(fd); });
    closed_port = probe.port();
  }
  auto refused_settings = host_.client_settings();
  for (auto& remap : refused_settings.connect_to)
    remap = remap.substr(0, remap.rfind(':') + 1) + std::to_string(closed_port);
  ServiceClient refused(refused_settings);
  // Unknown name: no remap, and the placeholder names do not resolve.
  auto unknown_settings = host_.client_settings();
  unknown_settings.connect_to.clear();
  ServiceClient unknown(unknown_settings);
  // A certificate from another authority.
  auto other_settings = host_.client_settings();
  other_settings.roots_pem = service_host::make_certificates({"api.nerith.example"}, "Another Test CA").ca_pem;
  ServiceClient other(other_settings);
  for (const ServiceClient* c : {&refused, &unknown, &other}) {
    const auto result = service_request(*c, config_url(), "GET", std::nullopt, std::nullopt, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ServiceError::Kind::Unreachable);
    EXPECT_EQ(result.error().display_text(), kUnreachable);
  }
  // A reset in the middle of a success body: the body could not be read.
  host_.control({{"route", "GET /api/mobile/config"}, {"reset_mid_body", true}, {"times", 1}});
  EXPECT_EQ(get_config().error().display_text(), kUnreachable);
  // A head that cannot be read is no answer: a status line inside it, or a header of 200 KB.
  for (const std::string& head : {
           std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nHTTP/1.1 100 Continue: x\r\n\r\n"),
           "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Big: " + std::string(200 * 1024, 'a') + "\r\n\r\n",
       }) {
    host_.control({{"route", "GET /api/mobile/config"}, {"raw_head", head}, {"body", "{}"}, {"times", 1}});
    EXPECT_EQ(get_config().error().display_text(), kUnreachable) << head.substr(0, 60);
  }
}

// A service that prefers HTTP/2 and refuses every stream invites the client to send again. This
// client speaks HTTP/1.1 only, so each request reaches it once, whatever its method.
TEST_F(Transport, AServiceThatRefusesHttp2StreamsGetsEachRequestOnce) {
  ASSERT_TRUE(apply_remote_config(client_).has_value());
  ServiceClient refused(host_.client_settings(/*refusing_http2=*/true));
  refused.set_public_key(*client_.public_key());
  host_.control({{"reset_counts", true}});
  EXPECT_TRUE(auth_request(refused, "/otp", Json{{"create_user", true}, {"email", "once@example.org"}}));
  EXPECT_TRUE(service_request(refused, config_url(), "GET", std::nullopt, std::nullopt, false));
  const Json counts = host_.get("/__counts")["routes"];
  EXPECT_EQ(counts.value("POST /auth/v1/otp", 0), 1) << counts.dump();
  EXPECT_EQ(counts.value("GET /api/mobile/config", 0), 1) << counts.dump();
  EXPECT_EQ(counts.value("H2 stream", 0), 0) << counts.dump();
}

TEST_F(Transport, APostOnADroppedKeptAliveConnectionGoesOutOnce) {
  ASSERT_TRUE(apply_remote_config(client_).has_value());
  // A first request, answered with success, leaves a kept-alive connection to the authentication
  // host in the pool.
  host_.control({{"route", "GET /auth/v1/user"}, {"status", 200}, {"body", "{}"}, {"times", 1}});
  ASSERT_TRUE(
      service_request(client_, client_.origins().auth + "/auth/v1/user", "GET", std::nullopt, std::nullopt, true));
  host_.control({{"drop_reused_post", true}});
  const auto sent = auth_request(client_, "/otp", Json{{"create_user", true}, {"email", "once@example.org"}});
  // The POST had a connection of its own: it was answered, and sent exactly once.
  EXPECT_TRUE(sent.has_value());
  EXPECT_EQ(host_.count("POST /auth/v1/otp"), 1);
}

TEST_F(Transport, AnAnswerThatNeverComesPassesTheDeadline) {
  host_.control({{"route", "GET /api/mobile/config"}, {"delay_ms", 31000}, {"times", 1}});
  const auto result = get_config();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display_text(), kTimedOut);
}
