// A controller on a fresh folder against the reference service, with a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "controller/controller.h"
#include "session/auth_session.h"
#include "support/service_host_process.h"

namespace orv::testing {

inline const std::string kEmail = "ada@example.org";
inline const std::string kPassword = "correct horse battery";

class ControllerTest : public ::testing::Test {
 protected:
  // `refusing_http2`: through the host's listener that prefers HTTP/2 and refuses every stream.
  std::unique_ptr<controller::Controller> make_controller(bool refusing_http2 = false) {
    return std::make_unique<controller::Controller>(
        folder(), std::make_unique<api::ServiceClient>(host_.client_settings(refusing_http2)),
        controller::new_reference(),
        [this] { return frozen_.load() != 0 ? frozen_.load() : session::system_now() + skew_.load(); });
  }
  std::filesystem::path folder() const { return dir_.path() / "Nerith" / "Orvessa"; }
  static json::Json snap(const std::string& text) { return json::Json::parse(text); }
  // Bootstraps and signs in with a password; the snapshot of the sign-in.
  json::Json sign_in(controller::Controller& c, const std::string& email = kEmail) {
    EXPECT_EQ(snap(c.bootstrap())["configured"], true);
    return snap(c.sign_in(email, kPassword, true));
  }

  ServiceHostProcess host_;
  TempDir dir_;
  std::atomic<std::int64_t> skew_{0};    // seconds added to the real clock
  std::atomic<std::int64_t> frozen_{0};  // when set, the clock stands still at this second
  std::unique_ptr<controller::Controller> c_ = make_controller();
};

}  // namespace orv::testing
