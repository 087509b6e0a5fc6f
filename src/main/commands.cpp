/*
 * Checks each call against the command table and runs it on one of two sides. The handler looks
 * the name up and tests the arguments, then either calls the Work lane functions on the local
 * state or locks the controller and runs a body from the map that direct_bodies makes. The bodies
 * read their arguments without testing them again, so the check has to come first. What goes wrong
 * in a body leaves as text for the user.
 */
#include "main/commands.h"

#include <algorithm>
#include <optional>

#include "contract/names.h"
#include "controller/controller.h"
#include "local/commands.h"
#include "main/app_state.h"
#include "main/failure.h"

namespace orv::app {
namespace {

using contract::ArgType;
using contract::CommandSpec;
using json::Json;

std::unexpected<std::string> fail(AppFailure failure) { return std::unexpected(std::string(failure_text(failure))); }

const CommandSpec* find_spec(std::string_view name) {
  for (const auto& s : contract::commands())
    if (s.name == name) return &s;
  return nullptr;
}

// For Decision, SendOptions and LocalRequest the value is tested as well as the JSON type: a
// decision must be one of the listed words, and the other two must parse.
bool has_type(const Json& v, ArgType type) {
  switch (type) {
    case ArgType::String: return v.is_string();
    case ArgType::Boolean: return v.is_boolean();
    case ArgType::U64: return json::is_u64(v);
    case ArgType::Decision: {
      if (!v.is_string()) return false;
      const auto& s = v.get_ref<const std::string&>();
      return std::find(contract::kDecisions.begin(), contract::kDecisions.end(), s) != contract::kDecisions.end();
    }
    case ArgType::SendOptions: return local::parse_send_options(v).has_value();
    case ArgType::LocalRequest: return local::parse_local_request(v).has_value();
  }
  return false;
}

// The first listed key that is missing or of the wrong type, if any.
std::optional<std::string> argument_problem(const CommandSpec& spec, const Json& args) {
  // Goes in table order, so of two bad arguments the earlier one is named. Keys the table does not
  // list are ignored.
  for (const auto& a : spec.args) {
    const Json* v = json::member(args, a.key);
    if (v == nullptr || !has_type(*v, a.type)) return std::string(a.key);
  }
  return std::nullopt;
}

// A Work lane result leaves the lane here: its failure becomes the user's text.
shell::Outcome as_outcome(const local::Result& result) {
  if (!result) return std::unexpected(std::string(local::failure_text(result.error())));
  return json::dump(*result);
}

// Relies on argument_problem having passed: the at calls throw on an absent key, and the parse
// results are dereferenced unchecked.
shell::Outcome run_local(const local::LocalApp& app, std::string_view name, const Json& a) {
  const auto text = [&](const char* key) { return a.at(key).get<std::string>(); };
  if (name == contract::kCommandLocalBootstrap) return json::dump(local::local_bootstrap(app));
  if (name == contract::kCommandLocalNewSession) return as_outcome(local::local_new_session(app, text("title")));
  if (name == contract::kCommandLocalOpenSession) return as_outcome(local::local_open_session(app, text("sessionId")));
  if (name == contract::kCommandLocalSend)
    return as_outcome(local::local_send(app, text("sessionId"), *local::parse_send_options(a.at("options"))));
  if (name == contract::kCommandLocalCancel) return as_outcome(local::local_cancel(app, text("sessionId")));
  if (name == contract::kCommandLocalConsent)
    return as_outcome(local::local_consent(app, text("sessionId"), a.at("epoch").get<std::uint64_t>(),
                                           text("requestId"), text("decision")));
  // Reached by every name not matched above, so a new Work lane command needs its own branch
  // before this line.
  return as_outcome(local::local_request(app, *local::parse_local_request(a.at("request"))));
}

}  // namespace

shell::Capability workbench_capability() {
  // The page in `main` may call every Work lane command of the table and listen to events.
  std::vector<std::string> permissions;
  // The table's direct flag alone decides which commands the page is kept from calling.
  for (const auto& s : contract::commands())
    if (!s.direct) permissions.push_back(shell::allow_permission(s.name));
  permissions.emplace_back(shell::kAllowListen);
  permissions.emplace_back(shell::kAllowUnlisten);
  return shell::Capability{"local-workbench", {std::string(kMainLabel)}, true, std::move(permissions)};
}

const std::vector<std::string>& command_names() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& s : contract::commands()) out.emplace_back(s.name);
    return out;
  }();
  return names;
}

// Also false for a name the table lacks, so false does not prove a Work lane command.
bool is_direct_command(std::string_view name) {
  const auto* spec = find_spec(name);
  return spec != nullptr && spec->direct;
}

std::map<std::string, DirectBody> direct_bodies(std::shared_ptr<EventSink> sink) {
  using controller::Controller;
  const auto text = [](const Json& a, const char* key) { return a.at(key).get<std::string>(); };
  std::map<std::string, DirectBody> bodies;
  bodies[std::string(contract::kCommandBootstrap)] = [](Controller& c, const Json&) { return c.bootstrap(); };
  bodies[std::string(contract::kCommandSendCode)] = [text](Controller& c, const Json& a) {
    return c.send_code(text(a, "email"));
  };
  bodies[std::string(contract::kCommandCreateAccount)] = [text](Controller& c, const Json& a) {
    return c.create_account(text(a, "email"));
  };
  bodies[std::string(contract::kCommandCreateWithPassword)] = [text](Controller& c, const Json& a) {
    return c.create_with_password(text(a, "email"), text(a, "password"));
  };
  bodies[std::string(contract::kCommandSignIn)] = [text](Controller& c, const Json& a) {
    return c.sign_in(text(a, "email"), text(a, "secret"), a.at("password").get<bool>());
  };
  bodies[std::string(contract::kCommandRefresh)] = [](Controller& c, const Json&) { return c.refresh(); };
  bodies[std::string(contract::kCommandOpenConversation)] = [text](Controller& c, const Json& a) {
    return c.open_conversation(text(a, "id"));
  };
  bodies[std::string(contract::kCommandNewConversation)] = [](Controller& c, const Json&) {
    return c.new_conversation();
  };
  bodies[std::string(contract::kCommandSend)] = [text, sink](Controller& c, const Json& a) {
    return c.send(text(a, "text"), [sink](std::string_view name, const Json& payload, protocol::Deadline until) {
      // Without a sink the fragments are dropped, and the send still runs to its result.
      if (sink) sink->emit(name, payload, until);
    });
  };
  bodies[std::string(contract::kCommandSignOut)] = [](Controller& c, const Json&) { return c.sign_out(); };
  return bodies;
}

shell::CommandHandler make_command_handler(std::map<std::string, DirectBody> direct_bodies) {
  return [bodies = std::move(direct_bodies)](const shell::StateRegistry& states, const shell::Call& call,
                                             const shell::Responder& respond) {
    const CommandSpec* spec = find_spec(call.command);
    if (spec == nullptr) {
      respond(std::unexpected(shell::not_found_text(call.command)));
      return;
    }
    // Done before the controller is locked: a missing key met inside a direct body would throw
    // under the lock and leave the controller unusable for later calls.
    if (auto key = argument_problem(*spec, call.args)) {
      respond(std::unexpected(shell::argument_error_text(call.command, *key)));
      return;
    }

    if (!spec->direct) {
      const auto app = states.get<local::LocalState>();
      shell::Outcome outcome = fail(AppFailure::LocalDidNotFinish);
      try {
        outcome = run_local(app, call.command, call.args);
      } catch (...) {
        outcome = fail(AppFailure::LocalDidNotFinish);
      }
      // Outside the try, so an exception from respond is not taken for a failed body and answered
      // a second time.
      respond(std::move(outcome));
      return;
    }

    const auto app = states.get<App>();
    // Whichever direct command was called, the answer is then a snapshot made from the start-up
    // error, and the controller is not touched.
    if (!app->startup_error.empty()) {
      respond(controller::initial_snapshot(app->startup_error));
      return;
    }
    shell::Outcome outcome = fail(AppFailure::DirectDidNotFinish);
    try {
      // A false result means an earlier body threw while holding the lock. A true one may still
      // lead to a null pointer, hence the second test: two stars reach the unique_ptr, three the
      // Controller itself.
      auto controller = app->controller->lock();
      if (!controller) {
        outcome = fail(AppFailure::StateUnavailable);
      } else if (!**controller) {
        outcome = fail(AppFailure::NoStorage);
      } else {
        const auto body = bodies.find(call.command);
        // A direct command that has no body in the map gets the same text as an empty slot.
        outcome = body == bodies.end() ? fail(AppFailure::NoStorage) : body->second(***controller, call.args);
      }
    } catch (...) {
      // The lock guard saw the exception go through and marked the controller unusable.
      outcome = fail(AppFailure::DirectDidNotFinish);
    }
    // The lock was released at the end of the try block, so it is not held while the answer goes
    // out.
    respond(std::move(outcome));
  };
}

}  // namespace orv::app
