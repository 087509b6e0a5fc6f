// Yes-or-no checks of the records the Work host answers with; the caller chooses the text.
#pragma once

#include <string_view>

#include "base/json.h"

namespace orv::local_host {

bool check_health(const json::Json& v);
bool check_workspace(const json::Json& v);
bool check_task_list(const json::Json& v);
bool check_task_summary(const json::Json& v);
bool check_turn(const json::Json& v, std::string_view task_id);
bool check_tool_call(const json::Json& v);
bool is_turn_phase(std::string_view phase);

}  // namespace orv::local_host
