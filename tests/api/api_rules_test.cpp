// The transport's pure rules: the allow-list, status texts, bounded strings and public keys.
#include <gtest/gtest.h>

#include "api/config_document.h"
#include "api/endpoint.h"
#include "api/response_rules.h"

using namespace orv::api;
using orv::json::Json;

namespace {

// The two origins differ in host, so the rows below can show that a path accepted on one host is
// refused on the other.
const ServiceOrigins kOrigins{"https://api.nerith.example", "https://auth.nerith.example"};
// Lower case, with 4 opening the third group and 9 opening the fourth. The refused session rows
// each break one of these: capitals throughout, 3d5a for 4d5a, or cc0f for 9c0f.
const std::string kRef = "6f1c2a47-3b8e-4d5a-9c0f-1e2d3c4b5a69";

}  // namespace

// Each row runs the whole check on one URL. Scheme, host, port, path and query must all fit
// together, so most refused rows spoil a single part of a URL that would otherwise pass.
TEST(Endpoint, AllowList) {
  struct Row {
    std::string url;
    bool allowed;
  };
  // The query belongs to the match. The sessions path passes bare or with one session_id, while
  // token and logout pass only with their parameter. An extra "&x=1", or a lone "?" on a path that
  // takes no query, is enough for refusal.
  const std::vector<Row> rows = {
      {"https://auth.nerith.example/auth/v1/otp", true},
      {"https://auth.nerith.example/auth/v1/user", true},
      {"https://auth.nerith.example/auth/v1/verify", true},
      {"https://auth.nerith.example/auth/v1/signup", true},
      {"https://auth.nerith.example/auth/v1/token?grant_type=refresh_token", true},
      {"https://auth.nerith.example/auth/v1/token?grant_type=password", true},
      {"https://auth.nerith.example/auth/v1/logout?scope=local", true},
      {"https://api.nerith.example/api/orvessa/chat", true},
      {"https://api.nerith.example/api/mobile/config", true},
      {"https://api.nerith.example/api/orvessa/sessions", true},
      {"https://api.nerith.example/api/orvessa/sessions?session_id=" + kRef, true},
      {"https://API.Nerith.Example:443/api/mobile/config", true},    // parsing lower-cases, drops 443
      {"https://api.nerith.example/api/./mobile/config", true},      // dot segments resolve
      {"https://api.nerith.example:8443/api/mobile/config", false},  // another port
      {"http://api.nerith.example/api/mobile/config", false},        // not https
      {"https://user@api.nerith.example/api/mobile/config", false},  // a user name
      {"https://u:p@api.nerith.example/api/mobile/config", false},
      {"https://api.nerith.example/api/mobile/config#x", false},  // a fragment
      {"https://api.nerith.example/api/mobile/config?", false},   // an empty query
      {"https://api.nerith.example/api/mobile/config?x=1", false},
      {"https://auth.nerith.example/auth/v1/token", false},  // the grant is required
      {"https://auth.nerith.example/auth/v1/token?grant_type=password&x=1", false},
      {"https://auth.nerith.example/auth/v1/logout", false},
      {"https://api.nerith.example/auth/v1/otp", false},         // the auth path on the service host
      {"https://auth.nerith.example/api/mobile/config", false},  // and the other way round
      {"https://api.nerith.example/api/orvessa/sessions?session_id=" +
           std::string("6F1C2A47-3B8E-4D5A-9C0F-1E2D3C4B5A69"),
       false},
      {"https://api.nerith.example/api/orvessa/sessions?session_id=6f1c2a47-3b8e-3d5a-9c0f-1e2d3c4b5a69", false},  // v3
      {"https://api.nerith.example/api/orvessa/sessions?session_id=6f1c2a47-3b8e-4d5a-cc0f-1e2d3c4b5a69",
       false},  // variant
      {"https://api.nerith.example/api/orvessa/sessions?session_id=" + kRef + "&x=1", false},
      {"https://evil.example/api/mobile/config", false},
      {"not a url", false},
  };
  for (const auto& r : rows) {
    const auto result = check_endpoint(kOrigins, r.url);
    EXPECT_EQ(result.has_value(), r.allowed) << r.url;
    // The error is read only from a refused result, so a row that is wrongly accepted fails on the
    // expectation above and the loop goes on to the next row.
    if (!result) {
      // Every refusal carries the same text, from a wrong port to a string that does not parse, so
      // the message does not tell which rule failed.
      EXPECT_EQ(result.error().display_text(), "Untrusted endpoint.") << r.url;
    }
  }
}

// A configured origin is held to a stricter form than a request URL: capitals in the host pass
// check_endpoint, which parses first, but are refused here.
TEST(Endpoint, OriginForm) {
  EXPECT_TRUE(is_service_origin_form("https://api.nerith.example"));
  // Each entry departs from the accepted origin in one way: a trailing slash, plain http, a port,
  // a path, a numeric address as host, or a capital letter.
  for (const std::string bad :
       {"https://api.nerith.example/", "http://api.nerith.example", "https://api.nerith.example:8443",
        "https://api.nerith.example/path", "https://127.0.0.1", "https://API.nerith.example"})
    EXPECT_FALSE(is_service_origin_form(bad)) << bad;
}

// The text starts from the status and the auth flag. A support code from the body and then a trace
// are appended if they have the right form; otherwise they are dropped without changing the rest.
TEST(StatusError, TextsBySupportCodeAndTrace) {
  const std::string generic500 = "Orvessa is temporarily unavailable (HTTP 500).";
  // Expected for 400, 403 and 422 when auth is set. 401 reads the same with or without the flag.
  const std::string sign_in =
      "Sign-in was not accepted. Check your email, code or password. If additional verification is required, use "
      "Nerith.";
  // Two accepted trace forms: 32 lower-case hex digits, or the same digits grouped 8-4-4-4-12 as
  // below. Capitals or a missing hyphen cause the trace to be left out.
  const std::string trace = "0123456789abcdef0123456789abcdef";
  const std::string uuid_trace = "01234567-89ab-cdef-0123-456789abcdef";
  struct Row {
    int status;
    bool auth;
    // No body and a body that is not JSON are separate cases, and both must end in the plain
    // status text.
    std::optional<std::string> body;
    std::optional<std::string> trace;
    std::string text;
  };
  // The two long codes fix where the length limit applies. BRIDGE_ with 73 letters and ACCOUNT_
  // with 72 are both 80 characters in total, yet only the second is shown, so the limit of 72
  // counts what follows the underscore.
  const std::vector<Row> rows = {
      {400, false, std::nullopt, std::nullopt, "Orvessa is temporarily unavailable (HTTP 400)."},
      {400, true, std::nullopt, std::nullopt, sign_in},
      {401, false, std::nullopt, std::nullopt, "Your session was rejected. Sign out and sign in again."},
      {401, true, std::nullopt, std::nullopt, "Your session was rejected. Sign out and sign in again."},
      {403, false, std::nullopt, std::nullopt,
       "This account could not access this conversation. Sign in again or try a new conversation."},
      {403, true, std::nullopt, std::nullopt, sign_in},
      {404, true, std::nullopt, std::nullopt,
       "This service or conversation is unavailable. Retry after the service is updated."},
      {422, false, std::nullopt, std::nullopt, "Orvessa is temporarily unavailable (HTTP 422)."},
      {422, true, std::nullopt, std::nullopt, sign_in},
      {429, true, std::nullopt, std::nullopt, "Too many requests. Wait a little before trying again."},
      {418, true, std::nullopt, std::nullopt, "Orvessa is temporarily unavailable (HTTP 418)."},
      {500, false, R"({"code":"BRIDGE_UPSTREAM_DOWN"})", trace,
       generic500 + " Support code: BRIDGE_UPSTREAM_DOWN. Trace: " + trace + "."},
      {500, false, R"({"code":"CONTROL_X9_"})", uuid_trace,
       generic500 + " Support code: CONTROL_X9_. Trace: " + uuid_trace + "."},
      {500, false, R"({"code":"bridge_down"})", std::nullopt, generic500},  // lower case
      {500, false, R"({"code":"BRIDGE_"})", std::nullopt, generic500},      // nothing after the underscore
      {500, false, R"({"code":"OTHER_DOWN"})", std::nullopt, generic500},   // another word
      {500, false, R"({"code":"BRIDGE_)" + std::string(73, 'A') + R"("})", std::nullopt, generic500},
      {500, false, R"({"code":"ACCOUNT_)" + std::string(72, 'A') + R"("})", std::nullopt,
       generic500 + " Support code: ACCOUNT_" + std::string(72, 'A') + "."},
      {500, false, R"({"code":7})", std::nullopt, generic500},
      {500, false, "not json", std::nullopt, generic500},
      {500, false, std::nullopt, "0123456789ABCDEF0123456789ABCDEF", generic500},     // upper case
      {500, false, std::nullopt, "01234567-89ab-cdef-0123456789abcdef", generic500},  // four groups
      {400, true, R"({"code":"BRIDGE_UPSTREAM_DOWN"})", std::nullopt, sign_in},       // never the auth host's body
  };
  for (const auto& r : rows) {
    const ServiceError e = status_error(r.status, r.auth, r.body, r.trace);
    // Kind and status must survive whatever the body holds, so an unreadable body does not turn a
    // status error into another kind.
    EXPECT_EQ(e.kind(), ServiceError::Kind::Status);
    EXPECT_EQ(e.http_status(), r.status);
    EXPECT_EQ(e.display_text(), r.text) << r.status << " " << r.body.value_or("");
  }
}

TEST(ServiceErrorTexts, FixedTexts) {
  // A timeout leaves the outcome unknown, so this text must keep asking for a check before
  // resending. The unreachable text below simply invites a retry.
  EXPECT_EQ(
      ServiceError::timed_out().display_text(),
      "The connection timed out. A sent message may still be running. Check the conversation before sending again.");
  EXPECT_EQ(ServiceError::unreachable().display_text(),
            "Unable to connect securely. Check your internet connection and retry.");
  // text() passes the caller's message through unchanged.
  EXPECT_EQ(ServiceError::text("Enter the numeric code from your email.").display_text(),
            "Enter the numeric code from your email.");
}

// The last argument is an inclusive upper limit. A longer string is refused as a whole, not cut to
// fit.
TEST(StringField, BoundedByScalarValues) {
  const Json doc = {{"name", "h\u00e9llo"}, {"empty", ""}, {"number", 5}};
  EXPECT_EQ(string_field(doc, "name", 5).value(), "h\u00e9llo");  // five characters, six bytes
  EXPECT_FALSE(string_field(doc, "name", 4).has_value());
  // An empty string is a value, even with a limit of 0, and must stay distinct from a missing
  // field.
  EXPECT_EQ(string_field(doc, "empty", 0).value(), "");
  // A wrong type, a missing name and a root that is not an object all come back as the same error.
  for (const auto& failed :
       {string_field(doc, "number", 10), string_field(doc, "missing", 10), string_field(Json::array(), "name", 10)})
    EXPECT_EQ(failed.error().display_text(), "The response exceeded its contract.");
}

// Two kinds of key pass: one with the publishable prefix, and a three-part token whose payload
// names the anon role.
TEST(PublicKey, Forms) {
  // The first and last parts stay fixed, so between these tokens only the payload can change the
  // outcome.
  const auto token = [](const std::string& payload_b64) {
    return "eyJhbGciOiJIUzI1NiJ9." + payload_b64 + ".c2lnbmF0dXJl";
  };
  // {"role":"anon"} and {"role":"service_role"} in base64url, without and with padding.
  const std::string anon = "eyJyb2xlIjoiYW5vbiJ9";
  const std::string anon_padded = "eyJyb2xlIjogImFub24ifQ==";
  const std::string service = "eyJyb2xlIjoic2VydmljZV9yb2xlIn0";
  // Given for keys that are too short, contain a line break or carry the secret prefix. Length is
  // judged before token form: 19 letters get this text, while 40 get the one below.
  const std::string invalid = "Invalid public authentication configuration.";
  const std::string not_public = "Only a public authentication key is accepted.";
  struct Row {
    std::string key;
    // Empty means the key must be accepted; otherwise this is the exact text expected.
    std::optional<std::string> failure;
  };
  const std::vector<Row> rows = {
      {"sb_publishable_0123456789", std::nullopt},
      {"sb_publishable_0", invalid},                      // 16 bytes
      {"sb_secret_0123456789abcdefghijklmnop", invalid},  // however long
      {std::string(19, 'a'), invalid},
      {"sb_publishable_012345\n6789", invalid},
      {"sb_publishable_012345\r6789", invalid},  // it would break the header
      {token(anon), std::nullopt},
      {token(anon_padded), std::nullopt},
      {token(service), not_public},
      {token(anon) + ".more", not_public},
      {"eyJhbGciOiJIUzI1NiJ9.!!!!.c2lnbmF0dXJl", not_public},
      {std::string(40, 'x'), not_public},
  };
  for (const auto& r : rows) {
    const auto result = check_public_key(r.key);
    if (r.failure) {
      // ASSERT ends the test here, because the next line reads an error that an accepted key would
      // not have.
      ASSERT_FALSE(result.has_value()) << r.key;
      EXPECT_EQ(result.error().display_text(), *r.failure) << r.key;
    } else {
      EXPECT_TRUE(result.has_value()) << r.key;
    }
  }
  // The yes-or-no form must agree with check_public_key on the same token, and answers false for a
  // malformed key.
  EXPECT_TRUE(is_public_key(token(anon)));
  EXPECT_FALSE(is_public_key("a.b"));
}
