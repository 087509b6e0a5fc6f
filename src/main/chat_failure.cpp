/*
 * Builds the HTML for a chat page that failed to load. A constant page carries one marker, and the
 * failed address takes the marker's place. Escaping comes before insertion, so markup in an
 * address shows as plain text.
 */
#include "main/chat_failure.h"

#include "base/text.h"

namespace orv::app {
namespace {

// Text for HTML: the markup characters escaped, ill-formed bytes replaced.
std::string escape(const std::string& text) {
  std::string out;
  // The bytes of a multi-byte UTF-8 character are all 0x80 or above, so they match no case and
  // pass through unchanged; going byte by byte cannot split a character.
  for (const char c : text::to_valid_utf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>Page not reachable</title>
<style>
  :root { --ink: #22292a; --muted: #586265; --line: #d9dfe0; --green: #17694d; --page: #f6f8f8;
          --surface: #ffffff; --font: Bahnschrift, Aptos, 'Segoe UI Variable Text', sans-serif;
          --code: 'Cascadia Code', Consolas, monospace; }
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; background: var(--page);
         color: var(--ink); font: 14px/1.5 var(--font); }
  main { max-width: 560px; margin: 24px; padding: 24px 28px; background: var(--surface);
         border: 1px solid var(--line); border-radius: 8px; }
  h1 { margin: 0 0 8px; font-size: 18px; font-weight: 600; }
  p { margin: 8px 0; }
  code { display: block; margin: 12px 0; padding: 8px 10px; background: var(--page); border: 1px solid var(--line);
         border-radius: 6px; font: 13px/1.4 var(--code); overflow-wrap: anywhere; unicode-bidi: isolate; }
  .hint { color: var(--muted); }
  strong { color: var(--green); font-weight: 600; }
</style>
</head>
<body>
<main role="main">
  <h1>This page could not be reached</h1>
  <p>Orvessa could not load the chat page at:</p>
  <code dir="ltr">@URL@</code>
  <p class="hint">Check your connection, then choose <strong>Reconnect (direct / Nerith)</strong> in the Orvessa
  tray menu to try again.</p>
</main>
</body>
</html>
)HTML";

}  // namespace

std::string chat_failure_page(const std::string& failed_url) {
  std::string page(kPage);
  // The marker has to stay in the page text: without it, find gives npos and replace throws
  // std::out_of_range. The 5 below is the marker's length and changes with it. The search runs
  // before the address goes in, so an address that itself contains the marker is left as it is.
  const auto at = page.find("@URL@");
  page.replace(at, 5, escape(failed_url));
  return page;
}

}  // namespace orv::app
