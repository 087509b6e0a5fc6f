// Prints which page the chat window would show, as the program chooses it at start:
// {"url": ..., "direct": true|false}. tests/windows/transport.py runs it under Wine.
#include <iostream>

#include "base/json.h"
#include "main/direct_probe.h"

int main() {
  const auto choice = orv::app::probe_direct_endpoint();
  std::cout << orv::json::dump(orv::json::Json{{"url", choice.url}, {"direct", choice.direct}}) << std::endl;
  return 0;
}
