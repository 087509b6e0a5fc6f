// The page-message parser of the shell, and the answers it writes back, on any message text.
#include "shell/page_message.h"
#include "base/text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = orv::json;
  const std::string_view in = fuzz::text(data, size);
  // The window refuses longer texts before they are copied; the parser bounds them again.
  if (size > 3 * shell::kMaxPageMessageUnits) return 0;

  // Any text, even one that is not UTF-8, comes back as a well-formed refusal.
  const auto refusal = json::parse(shell::error_answer(in));
  fuzz::require(refusal && refusal->is_object(), "an error answer is a JSON object");
  fuzz::require((*refusal)["ok"] == false, "an error answer says it failed");
  fuzz::require(json::string_member(*refusal, "error") == orv::text::to_valid_utf8(in), "the error text is kept");

  const auto message = shell::parse_page_message(in);
  if (!message) {
    fuzz::require(message.error() == shell::MessageProblem::Malformed, "a bounded message is only ever malformed");
    fuzz::require(!shell::problem_text(message.error()).empty(), "every problem has a text");
    return 0;
  }
  if (const auto* invoke = std::get_if<shell::InvokeMessage>(&*message)) {
    fuzz::require(invoke->args.is_object(), "the arguments are an object");
    const auto answer = json::parse(shell::ok_answer(json::dump(invoke->args)));
    fuzz::require(answer && (*answer)["ok"] == true && (*answer)["value"] == invoke->args,
                  "an answer carries its value");
  }
  return 0;
}
