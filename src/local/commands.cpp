/*
 * Runs the Work lane's commands against the local host and the selected task. Two parsers turn
 * untyped JSON arguments into typed ones; the command bodies then check ids and text, take the
 * configuration, call the host and return its answer or a Failure. The selection in the app's slot
 * is shared state: subscribing and deciding an approval compare the caller's task id and epoch
 * with it under its lock, so that calls meant for an earlier selection are refused.
 */
#include "local/commands.h"

#include "base/text.h"
#include "contract/names.h"
#include "local_host/host_client.h"
#include "local_host/input_checks.h"
#include "local_host/records.h"

namespace orv::local {
namespace {

using local_host::check_send_options;
using local_host::check_title;
using local_host::host_request;
using local_host::HostFailure;
using local_host::parse_task_id;

std::unexpected<Failure> fail(LaneFailure failure) { return std::unexpected(Failure(failure)); }
std::unexpected<Failure> fail(HostFailure failure) { return std::unexpected(Failure(failure)); }

// Hands out a copy of the shared pointer, so the configuration stays alive for as long as the
// command holds it.
std::expected<std::shared_ptr<const WorkConfig>, Failure> configuration(const LocalApp& app) {
  if (!app->config) return fail(app->config.error());
  return *app->config;
}

// The answer's id member (`session`.`id` or `turn_id`) must be a task id.
bool has_task_id(const Json& answer, std::initializer_list<std::string_view> path) {
  const Json* v = &answer;
  for (const auto key : path) {
    v = json::member(*v, key);
    if (v == nullptr) return false;
  }
  return v->is_string() && parse_task_id(v->get_ref<const std::string&>()).has_value();
}

// The slot stays locked from the epoch check until the stream has started, so the selection cannot
// change in between. A set `wake` means a stream was already started: a second subscribe with the
// same task and epoch succeeds without starting another.
Result subscribe(const LocalApp& app, const SubscribeRequest& request) {
  auto task_id = parse_task_id(request.session_id);
  if (!task_id) return fail(task_id.error());
  auto config = configuration(app);
  if (!config) return std::unexpected(config.error());

  auto slot = app->slot.lock();
  if (!slot) return fail(LaneFailure::SelectionUnavailable);
  auto& selection = **slot;
  if (!selection || selection->task_id != *task_id || selection->epoch != request.epoch)
    return fail(LaneFailure::StaleStream);
  if (!selection->wake) {
    auto [sender, receiver] = make_wake_channel();
    local_stream::StreamInputs inputs{*config,
                                      selection->task_id,
                                      selection->epoch,
                                      selection->stop,
                                      selection->attached,
                                      selection->approvals,
                                      app->counter,
                                      std::move(receiver),
                                      app->emit,
                                      app->reconnect_wait};
    if (!app->start_stream || !app->start_stream(std::move(inputs))) return fail(LaneFailure::ReaderDidNotStart);
    // Stored only after a successful start; a failed start leaves `wake` empty, and the next
    // subscribe can try again.
    selection->wake = std::move(sender);
  }
  return Json{{"subscribed", true}};
}

}  // namespace

// An unknown key refuses the whole object, and so does a missing prompt. A null preset or sampling
// gives the same result as leaving it out. Lengths and characters are not checked here; local_send
// hands that to check_send_options.
std::optional<SendOptions> parse_send_options(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  SendOptions options;
  bool has_prompt = false;
  for (const auto& [key, member] : value.items()) {
    if (key == contract::kSendOptionPrompt) {
      if (!member.is_string()) return std::nullopt;
      options.prompt = member.get<std::string>();
      has_prompt = true;
    } else if (key == contract::kSendOptionPreset) {
      if (member.is_string()) {
        options.preset = member.get<std::string>();
      } else if (!member.is_null()) {
        return std::nullopt;
      }
    } else if (key == contract::kSendOptionSampling) {
      if (!member.is_null()) options.sampling = member;
    } else {
      return std::nullopt;
    }
  }
  if (!has_prompt) return std::nullopt;
  return options;
}

std::optional<LocalRequest> parse_local_request(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto operation = json::string_member(value, contract::kOperationKey);
  if (!operation) return std::nullopt;
  // Exactly the members of the operation, and `operation` itself.
  const auto has_exactly = [&](const auto& keys) {
    // The extra one is `operation`. With two listed keys the object must have three members, so a
    // fourth, unknown one fails on the count and a misspelt one in the lookup below.
    if (value.size() != keys.size() + 1) return false;
    for (const auto k : keys)
      if (json::member(value, k) == nullptr) return false;
    return true;
  };
  const auto epoch = [&]() -> std::optional<std::uint64_t> {
    const Json* e = json::member(value, "epoch");
    if (e == nullptr || !json::is_u64(*e)) return std::nullopt;
    return e->get<std::uint64_t>();
  };
  if (*operation == contract::kOperationSubscribe) {
    const auto id = json::string_member(value, "session_id");
    const auto e = epoch();
    if (!has_exactly(contract::kSubscribeKeys) || !id || !e) return std::nullopt;
    return SubscribeRequest{std::string(*id), *e};
  }
  if (*operation == contract::kOperationDetach) {
    const auto e = epoch();
    if (!has_exactly(contract::kDetachKeys) || !e) return std::nullopt;
    return DetachRequest{*e};
  }
  if (*operation == contract::kOperationRename) {
    const auto id = json::string_member(value, "session_id");
    const auto title = json::string_member(value, "title");
    if (!has_exactly(contract::kRenameKeys) || !id || !title) return std::nullopt;
    return RenameRequest{std::string(*id), std::string(*title)};
  }
  return std::nullopt;
}

// Returns a record in every case, not a Failure: each early return leaves `online` false and puts
// the reason into `notice`. Health, workspace and sessions are filled in together, once all three
// answers have arrived and passed their checks.
Json local_bootstrap(const LocalApp& app) {
  Json record = {{"online", false},      {"host", nullptr},           {"health", nullptr},
                 {"workspace", nullptr}, {"sessions", Json::array()}, {"notice", ""}};
  if (!app->config) {
    record["notice"] = local_host::failure_text(app->config.error());
    return record;
  }
  const WorkConfig& config = **app->config;
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry.
  const std::string state_dir = text::to_valid_utf8(config.state_dir.string());
  // Set before the first request, so the endpoint and directory are known even when the host is
  // offline.
  record["host"] = {{"connection_id", config.endpoint_text + "|" + state_dir},
                    {"service", "orvessa-work"},
                    {"endpoint", config.endpoint_text},
                    {"state_dir", state_dir}};

  // A 503 still counts as an answer here, so a host that is up but unwell can be identified by its
  // body.
  auto health = host_request(config, "GET", "/health", std::nullopt, /*allow_503=*/true);
  if (!health) {
    record["notice"] = local_host::failure_text(health.error());
    return record;
  }
  // Tested before the other requests, so another service on this port gets no more than the health
  // request. A missing `service` also fails, since an empty optional does not equal the text.
  if (json::string_member(*health, "service") != "orvessa-work") {
    record["notice"] = failure_text(LaneFailure::NotWorkHost);
    return record;
  }
  auto workspace = host_request(config, "GET", "/workspace", std::nullopt);
  if (!workspace) {
    record["notice"] = local_host::failure_text(workspace.error());
    return record;
  }
  auto sessions = host_request(config, "GET", "/sessions", std::nullopt);
  if (!sessions) {
    record["notice"] = local_host::failure_text(sessions.error());
    return record;
  }
  // Shapes are checked after all three requests, so a failed request is reported ahead of an
  // unsupported record.
  if (!local_host::check_health(*health) || !local_host::check_workspace(*workspace) ||
      !local_host::check_task_list(*sessions)) {
    record["notice"] = failure_text(LaneFailure::UnsupportedRecord);
    return record;
  }
  record["online"] = true;
  record["health"] = std::move(*health);
  record["workspace"] = std::move(*workspace);
  record["sessions"] = std::move((*sessions)["sessions"]);
  return record;
}

Result local_open_session(const LocalApp& app, const std::string& session_id) {
  auto task_id = parse_task_id(session_id);
  if (!task_id) return fail(task_id.error());
  return open_task(app, *task_id);
}

// The title is checked before anything reaches the host. The new session then goes through the
// same open_task as in local_open_session, and the caller gets that result, not the creation
// answer.
Result local_new_session(const LocalApp& app, const std::string& title) {
  auto config = configuration(app);
  if (!config) return std::unexpected(config.error());
  auto trimmed = check_title(title);
  if (!trimmed) return fail(trimmed.error());
  auto created = host_request(**config, "POST", "/sessions", Json{{"title", *trimmed}});
  if (!created) return fail(created.error());
  if (!has_task_id(*created, {"session", "id"})) return fail(HostFailure::InvalidTask);
  // has_task_id already parsed this same text, so the result can be dereferenced.
  const auto task_id = parse_task_id((*created)["session"]["id"].get_ref<const std::string&>());
  return open_task(app, *task_id);
}

// The selection is not consulted: a prompt can go to any valid task id. Success means that the
// host accepted the turn and named it with a valid `turn_id`.
Result local_send(const LocalApp& app, const std::string& session_id, const SendOptions& options) {
  auto task_id = parse_task_id(session_id);
  if (!task_id) return fail(task_id.error());
  auto config = configuration(app);
  if (!config) return std::unexpected(config.error());
  auto input = check_send_options(options.prompt, options.preset, options.sampling);
  if (!input) return fail(input.error());
  // Preset and sampling are always present in the body, as null when none was given.
  Json body = {{"prompt", input->prompt},
               {"preset", input->preset ? Json(*input->preset) : Json(nullptr)},
               {"sampling", input->sampling ? *input->sampling : Json(nullptr)}};
  auto accepted = host_request(**config, "POST", "/sessions/" + *task_id + "/turns", body);
  if (!accepted) return fail(accepted.error());
  if (!has_task_id(*accepted, {"turn_id"})) return fail(HostFailure::InvalidTask);
  return accepted;
}

Result local_cancel(const LocalApp& app, const std::string& session_id) {
  auto task_id = parse_task_id(session_id);
  if (!task_id) return fail(task_id.error());
  auto config = configuration(app);
  if (!config) return std::unexpected(config.error());
  auto answer = host_request(**config, "POST", "/sessions/" + *task_id + "/cancel", Json::object());
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

// The selection must match and its stream be attached, then the approval must be pending, and only
// then does the decision go to the host. Neither lock is held during the request, so a slow host
// does not block other users of the slot or the approvals.
Result local_consent(const LocalApp& app, const std::string& session_id, std::uint64_t epoch,
                     const std::string& request_id, const std::string& decision) {
  auto task_id = parse_task_id(session_id);
  if (!task_id) return fail(task_id.error());
  auto approval_id = parse_task_id(request_id);
  if (!approval_id) return fail(approval_id.error());

  std::shared_ptr<local_stream::Approvals> approvals;
  {
    auto slot = app->slot.lock();
    if (!slot) return fail(LaneFailure::SelectionUnavailable);
    const auto& selection = **slot;
    if (!selection || selection->task_id != *task_id || selection->epoch != epoch || !selection->attached->load())
      return fail(LaneFailure::ReloadBeforeDeciding);
    // The shared pointer keeps these approvals alive if the selection is replaced during the
    // request, and the later erase goes to the same object that was checked.
    approvals = selection->approvals;
  }
  {
    auto pending = approvals->lock();
    if (!pending) return fail(LaneFailure::ApprovalsUnavailable);
    if (!(*pending)->contains(*approval_id)) return fail(LaneFailure::NotPending);
  }
  auto config = configuration(app);
  if (!config) return std::unexpected(config.error());
  auto answer = host_request(**config, "POST", "/consent/" + *approval_id, Json{{"decision", decision}});
  if (!answer) return fail(answer.error());
  const Json* resolved = json::member(*answer, "resolved");
  // Only a boolean true counts. Otherwise the approval stays pending and can be decided again.
  if (resolved != nullptr && resolved->is_boolean() && resolved->get<bool>()) {
    auto pending = approvals->lock();
    if (!pending) return fail(LaneFailure::ApprovalsUnavailable);
    (*pending)->erase(*approval_id);
  }
  return answer;
}

Result local_request(const LocalApp& app, const LocalRequest& request) {
  if (const auto* s = std::get_if<SubscribeRequest>(&request)) return subscribe(app, *s);
  if (const auto* d = std::get_if<DetachRequest>(&request)) {
    if (auto done = detach_selection(app, d->epoch); !done) return std::unexpected(done.error());
    return Json{{"detached", true}};
  }
  // The variant has three alternatives and two are ruled out above, so this get finds the rename.
  const auto& r = std::get<RenameRequest>(request);
  auto config = configuration(app);
  if (!config) return std::unexpected(config.error());
  auto task_id = parse_task_id(r.session_id);
  if (!task_id) return fail(task_id.error());
  auto title = check_title(r.title);
  if (!title) return fail(title.error());
  auto answer = host_request(**config, "POST", "/sessions/" + *task_id + "/title", Json{{"title", *title}});
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

}  // namespace orv::local
