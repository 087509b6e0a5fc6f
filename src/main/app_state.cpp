#include "main/app_state.h"

#include "base/uuid.h"
#include "local_stream/event_stream.h"
#include "main/failure.h"
#include "platform/app_data.h"
#include "platform/random.h"

namespace orv::app {

void EventSink::connect(std::function<void(std::string_view, std::string)> output) {
  std::lock_guard<std::mutex> lock(mutex_);
  output_ = std::move(output);
}

void EventSink::emit(std::string_view name, const json::Json& payload) {
  std::function<void(std::string_view, std::string)> output;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    output = output_;
  }
  if (output) output(name, json::dump(payload));
}

std::shared_ptr<App> build_app() {
  auto app = std::make_shared<App>();
  app->folder = platform::app_data_folder();
  if (!app->folder) {
    app->startup_error = std::string(failure_text(AppFailure::NoAppDataFolder));
    return app;
  }
  app->conversation_id = uuid_v4_from_bytes(platform::random_bytes<16>()).to_string();
  // The conversation controller joins here with the direct service side; until then the slot
  // stays empty and the direct commands say local storage could not be opened.
  return app;
}

local::LocalApp build_local_app(std::shared_ptr<EventSink> sink) {
  return local::make_local_app(
      local_host::resolve_work_config(),
      [sink](std::string_view name, const json::Json& payload) { sink->emit(name, payload); },
      local_stream::start_event_stream);
}

}  // namespace orv::app
