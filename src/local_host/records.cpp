/*
 * Checks the shape of the JSON records the Work host sends before other code relies on their
 * members. Small helpers test one member by type, and the record checks combine them, from the
 * task list down to its summaries and from a turn down to its tool calls. A required member that
 * is missing or has the wrong type gives false; extra members are ignored.
 */
#include "local_host/records.h"

#include "contract/names.h"
#include "local_host/input_checks.h"

namespace orv::local_host {
namespace {

using json::Json;

bool is_string(const Json& v, std::string_view key) { return json::string_member(v, key).has_value(); }

bool is_type(const Json& v, std::string_view key, Json::value_t type) {
  const Json* m = json::member(v, key);
  return m != nullptr && m->type() == type;
}

bool is_object_member(const Json& v, std::string_view key) { return is_type(v, key, Json::value_t::object); }

bool is_bool_member(const Json& v, std::string_view key) { return is_type(v, key, Json::value_t::boolean); }

// Cannot go through is_type, because the JSON library keeps signed, unsigned and floating-point
// numbers as separate types and any of them will do here.
bool is_number_member(const Json& v, std::string_view key) {
  const Json* m = json::member(v, key);
  return m != nullptr && m->is_number();
}

// The member must exist and be an array, but an empty array passes because `pred` then has nothing
// to refuse.
template <class Pred>
bool is_array_of(const Json& v, std::string_view key, Pred pred) {
  const Json* m = json::member(v, key);
  if (m == nullptr || !m->is_array()) return false;
  for (const auto& e : *m)
    if (!pred(e)) return false;
  return true;
}

bool is_task_id(const Json& v, std::string_view key) {
  const auto s = json::string_member(v, key);
  return s && parse_task_id(*s).has_value();
}

}  // namespace

// The accepted phases come from contract::kPhases, so a phase added there is accepted here without
// a change. The comparison is exact, including case.
bool is_turn_phase(std::string_view phase) {
  for (const auto p : contract::kPhases)
    if (p == phase) return true;
  return false;
}

bool check_health(const Json& v) {
  if (!v.is_object()) return false;
  // A missing or non-string `service` yields an empty optional, which differs from the name as
  // well, so another program answering on the same port is refused.
  if (json::string_member(v, "service") != "orvessa-work") return false;
  return is_string(v, "status") && is_object_member(v, "engine") && is_object_member(v, "policy") &&
         is_object_member(v, "mcp") && is_object_member(v, "sampling") && is_array_of(v, "presets", [](const Json& p) {
           return is_string(p, "id") && is_string(p, "label") && is_object_member(p, "profile");
         });
}

bool check_workspace(const Json& v) {
  return v.is_object() &&
         is_array_of(v, "roots",
                     [](const Json& r) {
                       return is_string(r, "label") && is_string(r, "path") && is_bool_member(r, "writable");
                     }) &&
         is_array_of(v, "tools", [](const Json& t) {
           return is_string(t, "name") && is_string(t, "risk") && is_string(t, "description");
         });
}

bool check_task_summary(const Json& v) {
  return is_task_id(v, "id") && is_string(v, "title") && is_string(v, "createdAt") && is_string(v, "lastActiveAt") &&
         is_array_of(v, "standingGrants", [](const Json& g) { return g.is_string(); });
}

// One bad summary refuses the whole list; it is not filtered out.
bool check_task_list(const Json& v) {
  return v.is_object() && is_array_of(v, "sessions", [](const Json& s) { return check_task_summary(s); });
}

bool check_tool_call(const Json& v) {
  if (!(is_string(v, "id") && is_string(v, "name") && is_string(v, "summary") && is_string(v, "content") &&
        is_bool_member(v, "ok") && is_number_member(v, "elapsedMs")))
    return false;
  // `diff` is optional, but once present it must be complete: a call without it passes, while
  // "diff": null is refused for not being an object.
  if (const Json* diff = json::member(v, "diff")) {
    return diff->is_object() && is_string(*diff, "path") && is_string(*diff, "patch") &&
           is_number_member(*diff, "added") && is_number_member(*diff, "removed");
  }
  return true;
}

// `task_id` is compared with `sessionId` exactly as written, so callers should pass the canonical
// id. The turn's own `id` only has to be a valid UUID of its own.
bool check_turn(const Json& v, std::string_view task_id) {
  const auto phase = json::string_member(v, "phase");
  return is_task_id(v, "id") && json::string_member(v, "sessionId") == task_id && is_string(v, "prompt") && phase &&
         is_turn_phase(*phase) && is_string(v, "startedAt") && is_string(v, "output") &&
         is_array_of(v, "toolCalls", [](const Json& c) { return check_tool_call(c); });
}

}  // namespace orv::local_host
