// The two managed state objects and how start-up builds them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/service_client.h"
#include "base/json.h"
#include "base/sync.h"
#include "controller/controller.h"
#include "local/local_app.h"

namespace orv::app {

using ControllerSlot = Poisonable<std::unique_ptr<controller::Controller>>;

// The direct service side's state.
struct App {
  std::string startup_error;  // empty when the application data folder was found
  std::optional<std::filesystem::path> folder;
  std::shared_ptr<ControllerSlot> controller = std::make_shared<ControllerSlot>();
};

// Where events go. Start-up creates it before anything can emit; the shell (or a command-line
// driver) connects its output once it exists. Events before that are dropped.
class EventSink {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // Whether the emitter still wants its event (asked while it waits for the pages).
  using Wanted = std::function<bool()>;
  using Output = std::function<void(std::string_view, std::string, Deadline, const Wanted&)>;
  void connect(Output output);
  // `until`: the emitter's own deadline, past which it must not wait for the pages.
  void emit(std::string_view name, const json::Json& payload, Deadline until = Deadline::max());
  // The same, with the payload already written as JSON text; `wanted` ends a wait early.
  void emit_text(std::string_view name, std::string payload_json, Deadline until = Deadline::max(),
                 const Wanted& wanted = {});

 private:
  std::mutex mutex_;
  Output output_;
};

std::shared_ptr<App> build_app();

// The direct side's HTTPS client with the program's origins, user agent and root authorities
// (and, in test builds only, ORVESSA_TEST_CA and ORVESSA_TEST_CONNECT_TO).
std::unique_ptr<api::ServiceClient> build_service_client();
local::LocalApp build_local_app(std::shared_ptr<EventSink> sink);

}  // namespace orv::app
