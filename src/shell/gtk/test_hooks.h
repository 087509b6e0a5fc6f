// A control socket for driving the shell from end-to-end tests. It exists only in builds made
// with SHELL_TEST_HOOKS, and only starts when SHELL_TEST_CONTROL names a socket path.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell {

class App;

class TestHooks {
 public:
  struct Access {
    std::function<void*(std::string_view label)> view;    // WebKitWebView* of a window
    std::function<void*(std::string_view label)> widget;  // GtkWindow* of a window
    std::function<void(const std::string& item)> menu;    // activates a tray menu entry
  };
  static std::unique_ptr<TestHooks> start_if_requested(App& app, Access access);
  virtual ~TestHooks() = default;
};

}  // namespace shell
