// The conversation list and history answers and the stored references item, on any JSON body.
#include "api/service_client.h"
#include "controller/conversation.h"
#include "controller/readers.h"
#include "fuzz_support.h"
#include "journal/pending_journal.h"

namespace {

// Feeds one parsed JSON document to three readers in turn and checks what each lets through:
// bounded sizes, known roles and well-formed references. Input that is too long or does not parse
// ends the run early. A reader may refuse the document, and then the next one still gets it.
const std::string kSelected = "6f1c2a47-3b8e-4d5a-9c0f-1e2d3c4b5a69";

// Parsing must also return the text unchanged, so an id that the parser would accept but rewrite
// fails the property.
bool is_reference(const std::string& text) {
  const auto parsed = orv::controller::parse_reference(text);
  return parsed && *parsed == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::controller;
  if (size > orv::api::kMaxSuccessBody) return 0;
  const auto doc = orv::json::parse(fuzz::text(data, size));
  if (!doc) return 0;

  if (const auto list = read_conversation_list(*doc)) {
    fuzz::require(list->size() <= 128, "the list is bounded");
    for (const auto& entry : *list) fuzz::require(is_reference(entry.id), "every listed id is a reference");
  }
  if (const auto history = read_history(*doc, kSelected)) {
    fuzz::require(history->messages.size() <= 2000, "the history is bounded");
    for (const auto& m : history->messages) {
      fuzz::require(m.role == "user" || m.role == "assistant", "every message has a known role");
      fuzz::require(is_reference(m.request_id), "every message names its request");
    }
  }
  StoredReferences stored;
  // The ids and the journal are checked even when the read fails, because stored may be partly
  // filled by then. A selection is stricter: it may be present only after a successful read.
  const auto read = read_references(*doc, stored);
  fuzz::require(stored.ids.size() <= kMaxConversations, "at most 100 ids are read");
  for (const auto& id : stored.ids) fuzz::require(is_reference(id), "every stored id is a reference");
  if (stored.pending) {
    fuzz::require(stored.pending->size() <= orv::journal::PendingJournal::kMaxEntries, "the journal is bounded");
    for (const auto& [conversation, request] : *stored.pending)
      fuzz::require(is_reference(conversation) && is_reference(request), "the journal holds references");
  }
  if (stored.selected)
    fuzz::require(read.has_value() && is_reference(*stored.selected), "the selection is a reference");
  return 0;
}
