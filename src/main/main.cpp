// Orvessa Desktop: start-up.
#include <cstdio>
#include <cstdlib>

#include "main/app_state.h"
#include "main/commands.h"
#include "main/configuration.h"
#include "main/failure.h"
#include "main/single_instance.h"
#include "main/tray_modes.h"
#include "platform/app_data.h"
#include "shell/shell.h"

int main() {
  using namespace orv::app;
  // One copy per application data folder: a later start brings the running copy forward.
  std::unique_ptr<SingleInstance> instance;
  if (const auto folder = orv::platform::app_data_folder()) {
    auto [outcome, claimed] = SingleInstance::claim(*folder);
    if (outcome == SingleInstance::Outcome::Forwarded) return 0;
    if (outcome == SingleInstance::Outcome::Busy) {
      std::fprintf(stderr, "%s\n", kFolderBusy);
      return 1;
    }
    instance = std::move(claimed);
  }

  shell::Builder builder;

  auto app = build_app();
  builder.manage(app);
  auto sink = std::make_shared<EventSink>();
  auto local = build_local_app(sink);
  builder.manage(local);

  builder.on_window_event([](shell::App&, shell::Window& window, shell::WindowEvent event, bool& prevent) {
    if (event != shell::WindowEvent::CloseRequested) return;
    prevent = true;  // closing only hides; the tray brings the window back
    window.hide();
  });
  builder.commands(command_names(), make_command_handler(direct_bodies(sink)));
  builder.setup([sink, &instance](shell::App& shell_app) {
    sink->connect(
        [&shell_app](std::string_view name, std::string payload, EventSink::Deadline until,
                     const EventSink::Wanted& wanted) { shell_app.emit(name, std::move(payload), until, wanted); });
    auto done = setup(shell_app);
    if (done && instance)
      instance->on_raise([&shell_app](const std::string& token) {
        shell_app.post([token](shell::App& a) { bring_forward(a, kMainLabel, token); });
      });
    return done;
  });

  shell::Config config = configuration_data();
  if (config.assets.empty()) {
    std::fprintf(stderr, "%s\n", std::string(failure_text(AppFailure::NoConfigurationData)).c_str());
    return 2;
  }
  const auto status = builder.run(std::move(config));
  if (!status) {
    const shell::RunFailure& failure = status.error();
    if (failure.stage == shell::RunFailure::Stage::Setup) {
      std::fprintf(stderr, "%s\n", failure.message().c_str());
    } else {
      std::fprintf(stderr, "%s %s\n", std::string(failure_text(AppFailure::NoWindow)).c_str(), failure.text.c_str());
    }
    return 1;
  }
  // Command bodies and stream threads may still be waiting on the network; nothing of theirs
  // needs to finish, so the process ends here without unwinding under them. The folder is let
  // go first, which removes the lock and socket this process made.
  instance.reset();
  std::fflush(nullptr);
  std::_Exit(*status);
}
