/*
 * Checks a page's command call against the known commands and the caller's capabilities, then
 * hands it to the worker pool, where the handler answers. Refusals are answered at once on the
 * calling thread. The listening and posting questions use the same capabilities.
 */
#include "shell/bridge.h"

namespace shell {

Bridge::Bridge(std::vector<std::string> commands, CommandHandler handler, std::vector<Capability> capabilities,
               std::shared_ptr<StateRegistry> states, std::shared_ptr<orv::BlockingPool> pool)
    : commands_(commands.begin(), commands.end()),
      handler_(std::move(handler)),
      capabilities_(std::move(capabilities)),
      states_(std::move(states)),
      pool_(std::move(pool)) {}

void Bridge::invoke(const Caller& caller, std::string command, Json args, Responder respond) const {
  if (!commands_.contains(command)) {
    respond(std::unexpected(not_found_text(command)));
    return;
  }
  // Asked after the lookup, so an unknown command is reported as not found even to a caller
  // without rights.
  if (!is_granted(capabilities_, caller, allow_permission(command))) {
    respond(std::unexpected(not_allowed_text(command)));
    return;
  }
  // Handlers count on an object: null, an array or a number becomes {}.
  if (!args.is_object()) args = Json::object();
  auto call = std::make_shared<Call>(Call{std::move(command), std::move(args), caller});
  // Shared because both the queued task and the failure path below need the responder.
  auto shared_respond = std::make_shared<Responder>(std::move(respond));
  // The task holds a bare `this`, so the Bridge must outlive its queued calls.
  const bool queued = pool_->spawn([this, call, shared_respond] { handler_(*states_, *call, *shared_respond); });
  if (!queued) (*shared_respond)(std::unexpected(std::string("The request could not be started.")));
}

bool Bridge::may_post(const Caller& caller) const { return holds_any_capability(capabilities_, caller); }

bool Bridge::may_listen(const Caller& caller) const { return is_granted(capabilities_, caller, kAllowListen); }

bool Bridge::may_unlisten(const Caller& caller) const { return is_granted(capabilities_, caller, kAllowUnlisten); }

}  // namespace shell
