// Signing in, keeping the sign-in fresh, restoring it and signing out, against the reference
// authentication host and a real keyring.
#include <fstream>

#include "controller_fixture.h"
#include "session/secure_store.h"

using namespace orv::testing;
using orv::json::Json;

namespace {

const std::string kSignInRefused =
    "Sign-in was not accepted. Check your email, code or password. If additional verification is required, use Nerith.";

}  // namespace

TEST_F(ControllerTest, BootstrapWithoutASavedSignIn) {
  const Json s = snap(c_->bootstrap());
  EXPECT_EQ(s["configured"], true);
  EXPECT_EQ(s["signed_in"], false);
  EXPECT_EQ(s["notice"], "Sign in with your Nerith account.");
  EXPECT_FALSE(std::filesystem::exists(folder()));  // nothing written before a sign-in
}

TEST_F(ControllerTest, SignInWithACode) {
  ASSERT_EQ(snap(c_->bootstrap())["configured"], true);
  Json s = snap(c_->create_account("  Ada@Example.org "));
  EXPECT_EQ(s["code_sent"], true);
  EXPECT_EQ(s["email_draft"], "Ada@Example.org");
  EXPECT_EQ(s["notice"], "Check your email to verify your account. Enter the numeric code here if one is included.");
  const std::string code = host_.code("ada@example.org");
  // Codes are digits only, 6 to 10 of them, spaces trimmed.
  for (const std::string bad : {"12345", "12345678901", "12a456"})
    EXPECT_EQ(snap(c_->sign_in(kEmail, bad, false))["notice"], "Enter the numeric code from your email.") << bad;
  // Five digits, eleven digits and a letter among digits were all turned away before any request,
  // so a malformed code costs no attempt at the host. The false passed to sign_in marks the secret
  // as a code; password sign-ins pass true.
  EXPECT_EQ(host_.count("POST /auth/v1/verify"), 0);
  s = snap(c_->sign_in(kEmail, "  " + code + " ", false));
  EXPECT_EQ(s["signed_in"], true);
  EXPECT_EQ(s["email"], "ada@example.org");
  EXPECT_EQ(s["code_sent"], true);  // stays set through a sign-in
  EXPECT_EQ(s["notice"], "Connected. Start a conversation with Orvessa.");
  EXPECT_TRUE(std::filesystem::exists(folder() / "auth.bin"));
  // The snapshot never carries a token.
  const std::string text = c_->snapshot();
  // The whole snapshot text is searched rather than known members, so a token leaking under any
  // key fails here.
  EXPECT_EQ(text.find(c_->session()->access_token), std::string::npos);
  EXPECT_EQ(text.find(c_->session()->refresh_token), std::string::npos);
}

TEST_F(ControllerTest, SendCodeToAnUnknownAddressIsRefused) {
  ASSERT_EQ(snap(c_->bootstrap())["configured"], true);
  const Json s = snap(c_->send_code("nobody@example.org"));
  EXPECT_EQ(s["notice"], kSignInRefused);  // 422 from the authentication host
  EXPECT_EQ(s["code_sent"], false);
  host_.account(kEmail, kPassword);
  EXPECT_EQ(snap(c_->send_code(kEmail))["notice"],
            "Check your email. Enter the numeric code if one is included. If you received only a link, use your "
            "password below.");
}

TEST_F(ControllerTest, AWrongCodeIsRefusedAndMarksAccessDenied) {
  host_.account(kEmail, kPassword);
  ASSERT_EQ(snap(c_->bootstrap())["configured"], true);
  // Six digits satisfy the local format check, so unlike the malformed codes this one reaches the
  // host, and the refusal is the host's own.
  const Json s = snap(c_->sign_in(kEmail, "000000", false));
  EXPECT_EQ(s["notice"], kSignInRefused);  // 403 otp_expired
  EXPECT_EQ(s["access_denied"], true);
  EXPECT_EQ(s["signed_in"], false);
}

TEST_F(ControllerTest, SignUpWithAndWithoutConfirmation) {
  ASSERT_EQ(snap(c_->bootstrap())["configured"], true);
  EXPECT_EQ(snap(c_->create_with_password(kEmail, "seven77"))["notice"],
            "Choose a password with at least eight characters.");
  // The seven-character password was stopped locally. The count has to be read before the next
  // call, whose eight characters are just enough to be sent.
  EXPECT_EQ(host_.count("POST /auth/v1/signup"), 0);
  Json s = snap(c_->create_with_password(kEmail, "eight888"));
  EXPECT_EQ(s["signed_in"], false);
  EXPECT_EQ(s["code_sent"], true);
  EXPECT_EQ(s["notice"], "Check your email and confirm your account. Then return here and sign in with your password.");
  // From here the host confirms new accounts at once, so the same call ends signed in instead of
  // waiting for the mail. A fresh address is used because kEmail is already registered.
  host_.control({{"auto_confirm", true}});
  s = snap(c_->create_with_password("grace@example.org", "eight888"));
  EXPECT_EQ(s["signed_in"], true);
  EXPECT_EQ(s["email"], "grace@example.org");
}

TEST_F(ControllerTest, TokenResponsesThatAreRefused) {
  host_.account(kEmail, kPassword);
  ASSERT_EQ(snap(c_->bootstrap())["configured"], true);
  struct Row {
    Json control;
    std::string notice;
  };
  // The first three rows spoil the token response, the last two replace the user lookup. Of those,
  // one has a lower-case id and a null confirmation, the other an upper-case id and a confirmation
  // that is not null; both must give the same notice.
  const std::vector<Row> rows = {
      {{{"token_fault", {{"member", "refresh_token"}, {"insert", " "}, {"times", 1}}}},
       "The sign-in session is invalid."},
      {{{"token_fault", {{"member", "access_token"}, {"insert", "\u0001"}, {"times", 1}}}},
       "The sign-in session is invalid."},
      {{{"token_fault", {{"foreign_user", true}, {"times", 1}}}}, "The sign-in response belongs to another account."},
      {{{"route", "GET /auth/v1/user"},
        {"body",
         Json{{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"email", kEmail}, {"email_confirmed_at", nullptr}}},
        {"times", 1}},
       "A verified email account is required."},
      {{{"route", "GET /auth/v1/user"},
        {"body", Json{{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"email", kEmail}, {"email_confirmed_at", "x"}}},
        {"times", 1}},
       "A verified email account is required."},
  };
  for (const auto& r : rows) {
    // Set before the sign-in it is meant for. With times at 1 the fault is used up by that attempt
    // and cannot leak into the next row, which runs on the same controller.
    host_.control(r.control);
    const Json s = snap(c_->sign_in(kEmail, kPassword, true));
    EXPECT_EQ(s["notice"], r.notice) << r.control.dump();
    EXPECT_EQ(s["signed_in"], false);
    // A refused response must leave nothing on disk, or the next start would try to restore it.
    EXPECT_FALSE(std::filesystem::exists(folder() / "auth.bin"));
  }
}

TEST_F(ControllerTest, ExpiryEdges) {
  const std::string id = host_.account(kEmail, kPassword);
  // Without expires_at in the answer, the expiry has to be worked out from the token lifetime set
  // in the loop.
  host_.control({{"send_expires_at", false}});
  ASSERT_EQ(snap(c_->bootstrap())["configured"], true);
  // Seven days are 7 * 24 * 3600 = 604800 seconds: that lifetime is accepted, one second more is
  // refused, and so is zero. The accepted row comes last, so both refusals are checked while still
  // signed out.
  for (const auto& [lifetime, ok] : std::vector<std::pair<int, bool>>{{0, false}, {604801, false}, {604800, true}}) {
    host_.control({{"token_lifetime", lifetime}});
    // A token that lives no time at all is refused by the host itself; its account is looked up
    // from a canned answer so that the expiry rule is what decides.
    if (lifetime == 0)
      host_.control({{"route", "GET /auth/v1/user"},
                     {"body", Json{{"id", id}, {"email", kEmail}, {"email_confirmed_at", "2026-01-01T00:00:00Z"}}},
                     {"times", 1}});
    const Json s = snap(c_->sign_in(kEmail, kPassword, true));
    EXPECT_EQ(s["signed_in"], ok) << lifetime;
    if (!ok) {
      EXPECT_EQ(s["notice"], "The sign-in session has an invalid expiry.") << lifetime;
    }
  }
}

TEST_F(ControllerTest, PasswordSignInRefusals) {
  host_.account(kEmail, kPassword);
  host_.account("unconfirmed@example.org", kPassword, false);
  ASSERT_EQ(snap(c_->bootstrap())["configured"], true);
  EXPECT_EQ(snap(c_->sign_in(kEmail, "", true))["notice"], "Enter your account password.");
  EXPECT_EQ(snap(c_->sign_in(kEmail, std::string(4097, 'p'), true))["notice"], "Enter your account password.");
  EXPECT_EQ(snap(c_->sign_in("a b@c.d", kPassword, true))["notice"], "Enter your Nerith email address.");
  // Read before the two calls below, which do reach the host; the empty password, the
  // 4097-character one and the address with a space must not.
  EXPECT_EQ(host_.count("POST /auth/v1/token"), 0);
  EXPECT_EQ(snap(c_->sign_in(kEmail, "wrong password", true))["notice"], kSignInRefused);
  // The password is right but the account is unconfirmed, and the notice equals the one for a
  // wrong password, so it does not tell the two cases apart.
  EXPECT_EQ(snap(c_->sign_in("unconfirmed@example.org", kPassword, true))["notice"], kSignInRefused);
}

TEST_F(ControllerTest, RestoreAfterARestartAndRefreshRotation) {
  host_.account(kEmail, kPassword);
  ASSERT_EQ(sign_in(*c_)["signed_in"], true);
  // Copied before the second controller starts, since its bootstrap trades this token for a new
  // one.
  const std::string first_refresh = c_->session()->refresh_token;
  // A restart: a new controller on the same folder and keyring.
  auto restarted = make_controller();
  Json s = snap(restarted->bootstrap());
  EXPECT_EQ(s["signed_in"], true);
  EXPECT_EQ(s["email"], kEmail);
  EXPECT_NE(restarted->session()->refresh_token, first_refresh);  // rotated and saved
  const auto saved = orv::session::read_secure_item(folder(), "auth").value();
  EXPECT_EQ((*saved)["refresh_token"], restarted->session()->refresh_token);
  // The used refresh token is refused from now on: the old controller cannot refresh with it.
  skew_ = 3600;
  // The old controller still holds first_refresh in memory; the rotation reached the folder, not
  // this object. Its refresh therefore presents a spent token.
  EXPECT_EQ(snap(c_->refresh())["notice"], kSignInRefused);
}

TEST_F(ControllerTest, RefreshSixtySecondsBeforeExpiry) {
  host_.account(kEmail, kPassword);
  ASSERT_EQ(sign_in(*c_)["signed_in"], true);
  const std::int64_t expires_at = c_->session()->expires_at;
  const std::string refresh_token = c_->session()->refresh_token;
  // 61 seconds left: nothing is refreshed.
  frozen_ = expires_at - 61;
  // Clears the requests made by the sign-in, so the counts of 0 and then 1 below belong to
  // ensure_fresh_session alone.
  host_.control({{"reset_counts", true}});
  ASSERT_TRUE(c_->ensure_fresh_session().has_value());
  EXPECT_EQ(host_.count("POST /auth/v1/token"), 0);
  // 60 seconds left: refreshed, rotated and saved.
  frozen_ = expires_at - 60;
  ASSERT_TRUE(c_->ensure_fresh_session().has_value());
  EXPECT_EQ(host_.count("POST /auth/v1/token"), 1);
  EXPECT_NE(c_->session()->refresh_token, refresh_token);
  EXPECT_EQ((*orv::session::read_secure_item(folder(), "auth").value())["refresh_token"], c_->session()->refresh_token);
}

TEST_F(ControllerTest, RestoreFailures) {
  host_.account(kEmail, kPassword);
  const std::string other = host_.account("grace@example.org", kPassword);
  ASSERT_EQ(sign_in(*c_)["signed_in"], true);
  // A saved item of another account.
  auto saved = *orv::session::read_secure_item(folder(), "auth").value();
  // Only the owner changes. The refresh token still belongs to the first account, so the session
  // it yields does not match the saved user_id.
  saved["user_id"] = other;
  ASSERT_TRUE(orv::session::write_secure_item(folder(), "auth", saved).has_value());
  Json s = snap(make_controller()->bootstrap());
  EXPECT_EQ(s["signed_in"], false);
  EXPECT_EQ(s["notice"], "The saved session belongs to another account.");
  EXPECT_TRUE(std::filesystem::exists(folder() / "auth.bin"));  // a failure never deletes it
  // A damaged item.
  std::ofstream(folder() / "auth.bin", std::ios::binary) << "damaged";
  // The temporary stream above closed at the end of its statement, so the bytes are on disk before
  // this controller reads them.
  s = snap(make_controller()->bootstrap());
  EXPECT_EQ(s["notice"], "Your saved session is damaged. Sign out and reconnect.");
  // An item without user_id.
  ASSERT_TRUE(orv::session::write_secure_item(folder(), "auth", Json{{"refresh_token", "x"}}).has_value());
  // This item was written properly and can be read back, so it fails on its missing member and
  // gets a different notice from the damaged file.
  EXPECT_EQ(snap(make_controller()->bootstrap())["notice"], "The response exceeded its contract.");
}

TEST_F(ControllerTest, SignOutForgetsLocallyFirst) {
  host_.account(kEmail, kPassword);
  ASSERT_EQ(sign_in(*c_)["signed_in"], true);
  // Neither name may be swept up with the saved items: one has another extension, the other has
  // .BIN in capitals, which must not count as .bin.
  for (const std::string name : {"notes.txt", "KEEP.BIN"}) std::ofstream(folder() / name) << "x";
  // The server's failure must not keep the user signed in here; it only adds the last sentence to
  // the notice.
  host_.control({{"route", "POST /auth/v1/logout"}, {"status", 500}, {"times", 1}});
  const Json s = snap(c_->sign_out());
  EXPECT_EQ(s["signed_in"], false);
  EXPECT_EQ(s["configured"], true);  // the key stays
  EXPECT_EQ(s["notice"],
            "Signed out. Saved credentials and conversation references were removed from this computer. "
            "Server sign-out could not be confirmed.");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder())) left.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before comparing. Capitals
  // sort before small letters, which puts KEEP.BIN first.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"KEEP.BIN", "notes.txt"}));
  // Signed out already: nothing is sent.
  host_.control({{"reset_counts", true}});
  EXPECT_EQ(snap(c_->sign_out())["notice"],
            "Signed out. Saved credentials and conversation references were removed from this computer.");
  EXPECT_EQ(host_.count("POST /auth/v1/logout"), 0);
}

TEST_F(ControllerTest, SignOutThatCannotClearSaysSo) {
  host_.account(kEmail, kPassword);
  ASSERT_EQ(sign_in(*c_)["signed_in"], true);
  std::filesystem::create_directory(folder() / "stuck.bin");  // a directory cannot be deleted as a file
  const Json s = snap(c_->sign_out());
  EXPECT_EQ(s["notice"],
            "Sign-out could not clear secure storage. Remove the Orvessa folder in %LOCALAPPDATA%\\Nerith before "
            "sharing this computer.");
  // One entry that cannot be removed must not spare the others: the credentials are gone even
  // though the notice reports a failure.
  EXPECT_FALSE(std::filesystem::exists(folder() / "auth.bin"));
}
