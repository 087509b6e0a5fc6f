// The command bridge without any GUI: access rule, command lookup, and handing calls to the
// worker pool. The web-view shell and command-line drivers both go through it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/blocking_pool.h"
#include "base/json.h"
#include "shell/access.h"
#include "shell/state.h"

namespace shell {

using Json = orv::json::Json;

// The JSON result text, or the error text the page's promise is rejected with.
using Outcome = std::expected<std::string, std::string>;
using Responder = std::function<void(Outcome)>;

struct Call {
  std::string command;
  Json args;  // always an object
  Caller caller;
};

// Runs one call to its end on a worker thread and answers through the responder exactly once.
using CommandHandler = std::function<void(const StateRegistry& states, const Call& call, const Responder& respond)>;

class Bridge {
 public:
  Bridge(std::vector<std::string> commands, CommandHandler handler, std::vector<Capability> capabilities,
         std::shared_ptr<StateRegistry> states, std::shared_ptr<orv::BlockingPool> pool);

  // Checks the call (unknown command, access rule), then runs the handler on the pool. The
  // responder may be called on any thread.
  void invoke(const Caller& caller, std::string command, Json args, Responder respond) const;

  // False when no capability applies to the caller: such a page may not even post a message.
  bool may_post(const Caller& caller) const;
  bool may_listen(const Caller& caller) const;
  bool may_unlisten(const Caller& caller) const;

  const std::vector<Capability>& capabilities() const { return capabilities_; }

 private:
  std::set<std::string, std::less<>> commands_;
  CommandHandler handler_;
  std::vector<Capability> capabilities_;
  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<orv::BlockingPool> pool_;
};

}  // namespace shell
