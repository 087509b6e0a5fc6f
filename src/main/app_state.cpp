/*
 * Builds the state that start-up hands to the shell: the direct service side with its controller,
 * and the Work lane with its event output. Both sides can be built before the shell runs because
 * events pass through a sink whose output is connected later. A missing data folder is recorded in
 * the state instead of stopping the build.
 */
#include "main/app_state.h"

#include <cstdlib>
#include <fstream>

#include "base/uuid.h"
#include "local_stream/event_stream.h"
#include "main/build_settings.h"
#include "main/failure.h"
#include "main/origins.h"
#include "platform/app_data.h"
#include "platform/random.h"

namespace orv::app {

// The public root authorities, compiled in (generated/roots_pem.cpp).
const std::string& public_root_certificates();

void EventSink::connect(Output output) {
  std::lock_guard<std::mutex> lock(mutex_);
  output_ = std::move(output);
}

void EventSink::emit(std::string_view name, const json::Json& payload, Deadline until) {
  emit_text(name, json::dump(payload), until);
}

void EventSink::emit_text(std::string_view name, std::string payload_json, Deadline until, const Wanted& wanted) {
  Output output;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The output is copied under the lock and called outside it, so an emitter waiting for the
    // pages blocks neither other emitters nor connect.
    output = output_;
  }
  if (output) output(name, std::move(payload_json), until, wanted);
}

std::unique_ptr<api::ServiceClient> build_service_client() {
  api::ServiceClientSettings settings;
  settings.origins = {service_origin(), auth_base_url()};
  settings.user_agent = "Orvessa-Desktop/" ORVESSA_VERSION;
  settings.roots_pem = public_root_certificates();
#ifdef ORVESSA_TEST_HOOKS
  if (const char* ca = std::getenv("ORVESSA_TEST_CA"); ca != nullptr && *ca != '\0') {
    std::ifstream in(ca, std::ios::binary);
    // The extra authority is added to the public ones, not put in their place; the newline keeps
    // the two PEM texts apart.
    settings.roots_pem += "\n" + std::string(std::istreambuf_iterator<char>(in), {});
  }
  if (const char* remaps = std::getenv("ORVESSA_TEST_CONNECT_TO"); remaps != nullptr) {
    std::string_view rest = remaps;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // Empty entries are skipped: "a,,b" gives "a" and "b".
      if (comma != 0) settings.connect_to.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
#endif
  return std::make_unique<api::ServiceClient>(std::move(settings));
}

std::shared_ptr<App> build_app() {
  auto app = std::make_shared<App>();
  // 1. The folder.
  app->folder = platform::app_data_folder();
  if (!app->folder) {
    app->startup_error = std::string(failure_text(AppFailure::NoAppDataFolder));
    // The caller still gets an App, but its controller slot stays empty.
    return app;
  }
  // 2.-3. The client and a fresh conversation reference make the controller; nothing is read
  // from disk here.
  **app->controller->lock() =
      std::make_unique<controller::Controller>(*app->folder, build_service_client(), controller::new_reference());
  return app;
}

local::LocalApp build_local_app(std::shared_ptr<EventSink> sink) {
  return local::make_local_app(
      local_host::resolve_work_config(),
      [sink](std::string_view name, std::string payload_json, const local_stream::StillWanted& wanted) {
        // Stream events carry no deadline, so `wanted` is what lets a stream that has ended give
        // up waiting for the pages.
        sink->emit_text(name, std::move(payload_json), EventSink::Deadline::max(), wanted);
      },
      local_stream::start_event_stream);
}

}  // namespace orv::app
