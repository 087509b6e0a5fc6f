// Puts an application together (managed state, commands, handlers, setup step) and runs it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/blocking_pool.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/config.h"
#include "shell/state.h"

namespace shell {

using SetupStep = std::function<std::expected<void, std::string>(App&)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent, bool& prevent_close)>;

// Why the application could not run: the shell itself failed (display, windows, web view), or
// the program's setup step returned an error.
struct RunFailure {
  enum class Stage { Start, Setup };
  Stage stage;
  std::string text;
  // The one line to report: a setup failure is "Failed to setup app: " and the step's text.
  std::string message() const;
};

class Builder {
 public:
  Builder();
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_->manage(std::move(state));
    return *this;
  }
  Builder& on_window_event(WindowEventHandler handler);
  Builder& commands(std::vector<std::string> names, CommandHandler handler);
  Builder& setup(SetupStep step);
  Builder& pool(std::shared_ptr<orv::BlockingPool> pool);
  std::shared_ptr<StateRegistry> states() const { return states_; }

  // Runs the application until exit() and returns the exit status, or why it could not.
  std::expected<int, RunFailure> run(Config config);

 private:
  std::shared_ptr<StateRegistry> states_;
  WindowEventHandler window_handler_;
  std::vector<std::string> command_names_;
  CommandHandler command_handler_;
  SetupStep setup_;
  std::shared_ptr<orv::BlockingPool> pool_;
};

}  // namespace shell
