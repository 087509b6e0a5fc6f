// The checks of the Work host's records, on any JSON body the host client would accept, and the
// removal of the token from it.
#include "local_host/records.h"
#include "fuzz_support.h"
#include "local_host/host_client.h"

namespace {

// The host client reads at most 16 MiB of an answer.
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
constexpr std::string_view kToken = "5f0c7e9a1b2d4c6e8f0a1b2c3d4e5f60";
constexpr std::string_view kTask = "3d5e7f90-1a2b-4c3d-8e4f-5a6b7c8d9e0f";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::local_host;
  namespace json = orv::json;
  if (size > kMaxBody) return 0;
  const std::string_view in = fuzz::text(data, size);
  (void)is_turn_phase(in);
  auto value = json::parse(in);
  if (!value) return 0;

  (void)check_health(*value);
  (void)check_workspace(*value);
  (void)check_task_list(*value);
  (void)check_task_summary(*value);
  (void)check_tool_call(*value);
  (void)check_turn(*value, kTask);
  if (const auto task = json::string_member(*value, "sessionId")) (void)check_turn(*value, *task);
  if (const auto phase = json::string_member(*value, "phase")) (void)is_turn_phase(*phase);

  const json::Json copy = redact_host_value(*value, kToken);
  redact_host_value_in_place(*value, kToken);
  fuzz::require(copy == *value, "redacting a copy and in place agree");
  fuzz::require(json::dump(*value).find(kToken) == std::string::npos, "no token is left anywhere");
  return 0;
}
