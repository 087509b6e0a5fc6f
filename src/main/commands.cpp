#include "main/commands.h"

#include <optional>

#include "local/commands.h"
#include "main/app_state.h"

namespace orv::app {
namespace {

constexpr std::string_view kStateUnavailable = "The application state is unavailable. Restart Orvessa.";
constexpr std::string_view kNoStorage = "Orvessa could not open local storage. Restart Orvessa.";
constexpr std::string_view kDirectDidNotFinish = "That request could not be completed. Retry.";
constexpr std::string_view kLocalDidNotFinish =
    "The native local request could not finish. Check task history before retrying.";

using json::Json;

enum class ArgType { String, Boolean, U64, Decision, SendOptions, LocalRequest };

struct ArgSpec {
  std::string key;
  ArgType type;
};

struct CommandSpec {
  std::string name;
  bool direct;
  std::vector<ArgSpec> args;
};

const std::vector<CommandSpec>& specs() {
  static const std::vector<CommandSpec> table = {
      {"bootstrap", true, {}},
      {"send_code", true, {{"email", ArgType::String}}},
      {"create_account", true, {{"email", ArgType::String}}},
      {"create_with_password", true, {{"email", ArgType::String}, {"password", ArgType::String}}},
      {"sign_in", true, {{"email", ArgType::String}, {"secret", ArgType::String}, {"password", ArgType::Boolean}}},
      {"refresh", true, {}},
      {"open_conversation", true, {{"id", ArgType::String}}},
      {"new_conversation", true, {}},
      {"send", true, {{"text", ArgType::String}}},
      {"sign_out", true, {}},
      {"local_bootstrap", false, {}},
      {"local_new_session", false, {{"title", ArgType::String}}},
      {"local_open_session", false, {{"sessionId", ArgType::String}}},
      {"local_send", false, {{"sessionId", ArgType::String}, {"options", ArgType::SendOptions}}},
      {"local_cancel", false, {{"sessionId", ArgType::String}}},
      {"local_consent", false,
       {{"sessionId", ArgType::String}, {"epoch", ArgType::U64}, {"requestId", ArgType::String},
        {"decision", ArgType::Decision}}},
      {"local_request", false, {{"request", ArgType::LocalRequest}}},
  };
  return table;
}

const CommandSpec* find_spec(std::string_view name) {
  for (const auto& s : specs())
    if (s.name == name) return &s;
  return nullptr;
}

bool has_type(const Json& v, ArgType type) {
  switch (type) {
    case ArgType::String: return v.is_string();
    case ArgType::Boolean: return v.is_boolean();
    case ArgType::U64: return json::is_u64(v);
    case ArgType::Decision: {
      if (!v.is_string()) return false;
      const auto& s = v.get_ref<const std::string&>();
      return s == "allow" || s == "allow_session" || s == "deny";
    }
    case ArgType::SendOptions: return local::parse_send_options(v).has_value();
    case ArgType::LocalRequest: return local::parse_local_request(v).has_value();
  }
  return false;
}

// The first listed key that is missing or of the wrong type, if any.
std::optional<std::string> argument_problem(const CommandSpec& spec, const Json& args) {
  for (const auto& a : spec.args) {
    const Json* v = json::member(args, a.key);
    if (v == nullptr || !has_type(*v, a.type)) return a.key;
  }
  return std::nullopt;
}

shell::Outcome as_outcome(const local::Result& result) {
  if (!result) return std::unexpected(result.error());
  return json::dump(*result);
}

shell::Outcome run_local(const local::LocalApp& app, const std::string& name, const Json& a) {
  const auto text = [&](const char* key) { return a.at(key).get<std::string>(); };
  if (name == "local_bootstrap") return json::dump(local::local_bootstrap(app));
  if (name == "local_new_session") return as_outcome(local::local_new_session(app, text("title")));
  if (name == "local_open_session") return as_outcome(local::local_open_session(app, text("sessionId")));
  if (name == "local_send")
    return as_outcome(local::local_send(app, text("sessionId"), *local::parse_send_options(a.at("options"))));
  if (name == "local_cancel") return as_outcome(local::local_cancel(app, text("sessionId")));
  if (name == "local_consent")
    return as_outcome(local::local_consent(app, text("sessionId"), a.at("epoch").get<std::uint64_t>(),
                                           text("requestId"), text("decision")));
  return as_outcome(local::local_request(app, *local::parse_local_request(a.at("request"))));
}

}  // namespace

shell::Capability workbench_capability() {
  return shell::Capability{
      "local-workbench",
      {std::string(kMainLabel)},
      true,
      {"allow-local-bootstrap", "allow-local-new-session", "allow-local-open-session", "allow-local-send",
       "allow-local-cancel", "allow-local-consent", "allow-local-request", "core:event:allow-listen",
       "core:event:allow-unlisten"},
  };
}

const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& s : specs()) out.push_back(s.name);
    return out;
  }();
  return names;
}

bool is_direct_command(std::string_view name) {
  const auto* spec = find_spec(name);
  return spec != nullptr && spec->direct;
}

std::string initial_snapshot(std::string_view notice) {
  nlohmann::ordered_json s;
  s["configured"] = false;
  s["signed_in"] = false;
  s["email"] = "";
  s["email_draft"] = "";
  s["code_sent"] = false;
  s["access_denied"] = false;
  s["notice"] = notice;
  s["session_id"] = "";
  s["pending_request"] = "";
  s["messages"] = nlohmann::ordered_json::array();
  s["conversations"] = nlohmann::ordered_json::array();
  return s.dump();
}

shell::CommandHandler make_command_handler(std::map<std::string, DirectBody> direct_bodies) {
  return [bodies = std::move(direct_bodies)](const shell::StateRegistry& states, const shell::Call& call,
                                             const shell::Responder& respond) {
    const CommandSpec* spec = find_spec(call.command);
    if (spec == nullptr) {
      respond(std::unexpected(shell::not_found_text(call.command)));
      return;
    }
    if (auto key = argument_problem(*spec, call.args)) {
      respond(std::unexpected(shell::argument_error_text(call.command, *key)));
      return;
    }

    if (!spec->direct) {
      const auto app = states.get<local::LocalState>();
      shell::Outcome outcome = std::unexpected(std::string(kLocalDidNotFinish));
      try {
        outcome = run_local(app, call.command, call.args);
      } catch (...) {
        outcome = std::unexpected(std::string(kLocalDidNotFinish));
      }
      respond(std::move(outcome));
      return;
    }

    const auto app = states.get<App>();
    if (!app->startup_error.empty()) {
      respond(initial_snapshot(app->startup_error));
      return;
    }
    shell::Outcome outcome = std::unexpected(std::string(kDirectDidNotFinish));
    try {
      auto controller = app->controller->lock();
      if (!controller) {
        outcome = std::unexpected(std::string(kStateUnavailable));
      } else if (!**controller) {
        outcome = std::unexpected(std::string(kNoStorage));
      } else {
        const auto body = bodies.find(call.command);
        outcome = body == bodies.end() ? std::unexpected(std::string(kNoStorage))
                                       : body->second(***controller, call.args);
      }
    } catch (...) {
      // The lock guard saw the exception go through and marked the controller unusable.
      outcome = std::unexpected(std::string(kDirectDidNotFinish));
    }
    respond(std::move(outcome));
  };
}

}  // namespace orv::app
