/*
 * Builds the JavaScript that forms the page's side of the command bridge. One script posts calls
 * to the WebKit message handler, settles their promises from the replies and passes events to
 * listeners; the other rejects calls inside the page. Each builder copies a constant template and
 * swaps its @NAME@ placeholders for quoted JavaScript strings, so the result depends on the
 * arguments alone.
 */
#include "shell/bridge_script.h"

namespace shell {
namespace {

// Without the message handler the script stops early and defines no global. The program's replies
// must match what it tests for: a text starting exactly with {"large": (no space) names stored
// text, one starting with [ comes in pieces, and the rest is one JSON answer. A listener enters
// the map once the reply to its listen call brings its id. Event slices start at 256: one that
// takes more than 8 ms is followed by 128, one under 3 ms by 512, within 16 to 65536. A batch that
// fails does not stop the next, since both outcomes of the previous promise lead on to it.
constexpr std::string_view kTemplate = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[@HANDLER@];
  if (!handler) return;
  const settle = (answer) => {
    if (answer.ok) return answer.value;
    throw String(answer.error);
  };
  const read = (text) => settle(JSON.parse(text));
  // A large answer comes in two steps: first its text, in parts, each a call of the delivery
  // function with an id; then the reply that names it ({"large": id}), which the program sends only
  // once the page has taken all the text. A text that no reply claims (its page is going away) is
  // let go a minute after its last part came.
  const large = new Map();
  const later = window.setTimeout.bind(window);
  const cancel = window.clearTimeout.bind(window);
  const largeText = (id, text) => {
    const entry = large.get(id) || { parts: [], timer: 0 };
    entry.parts.push(text);
    cancel(entry.timer);
    entry.timer = later(() => large.delete(id), 60000);
    large.set(id, entry);
  };
  const takeLarge = (id) => {
    const entry = large.get(id);
    large.delete(id);
    if (!entry) return undefined;
    cancel(entry.timer);
    return entry.parts.join('');
  };
  // A large answer may be cut in pieces: lines of their own, first [path, answer] with one array
  // left empty, then that array's items as JSON arrays (an answer itself starts with '{'). The
  // pieces are read a few milliseconds' worth at a time, with the page's other work in between.
  const readPieces = async (whole) => {
    const lines = whole.split('\n');
    whole = null;
    const [path, answer] = JSON.parse(lines[0]);
    const items = [];
    let started = performance.now();
    for (let p = 1; p < lines.length; p++) {
      if (performance.now() - started > 8) {
        await nextTask();
        started = performance.now();
      }
      const piece = JSON.parse(lines[p]);
      lines[p] = null;
      for (let i = 0; i < piece.length; i++) items.push(piece[i]);
    }
    if (path.length === 0) return settle(items);
    let at = answer;
    for (let k = 0; k < path.length - 1; k++) at = at[path[k]];
    // Defined, not assigned: a key such as "__proto__" names a property like any other.
    Object.defineProperty(at, path[path.length - 1], { value: items, writable: true, enumerable: true, configurable: true });
    return settle(answer);
  };
  const readAny = (text) => (String(text).startsWith('[') ? readPieces(text) : read(text));
  const post = (message) => handler.postMessage(JSON.stringify(message)).then(
    (text) => readAny(text.startsWith('{"large":') ? takeLarge(JSON.parse(text).large) : text),
    (error) => { throw String(error && error.message ? error.message : error); });
  const listeners = new Map();
  // One batch of events as text: pieces on lines of their own, each a JSON array of
  // [name, payload] in the order they were emitted. A piece is read when its turn comes, and
  // handed to the listeners in slices, each with the page's own work on it (what the page does in
  // microtasks after its listeners ran: applying and drawing) taking a few milliseconds; between
  // two slices, and between reading a piece and handing it over, the page's other tasks run:
  // input, drawing, and the answers to its calls. The slice grows or shrinks to keep to that. The
  // batch's promise ends with its last slice, and batches are handed over one after the other.
  let slice = 256;
  // The next task: a message the window posts to itself (a message channel would cross to another
  // process in some engines, and a timer is held back after a few in a row).
  // The page's own scripts run in this world too: the function and the token are taken now, before
  // any of them can wrap or replace `postMessage`.
  const postSelf = window.postMessage.bind(window);
  const waiting = [];
  const token = 'orvessa-next-' + Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('');
  window.addEventListener('message', (e) => {
    if (e.source !== window || e.data !== token) return;
    e.stopImmediatePropagation();
    for (const resolve of waiting.splice(0)) resolve();
  }, true);
  const nextTask = () => new Promise((resolve) => {
    waiting.push(resolve);
    if (waiting.length === 1) postSelf(token, '*');
  });
  let previous = Promise.resolve();
  const deliverOne = async (text) => {
    const pieces = String(text).split('\n');
    for (let p = 0; p < pieces.length; p++) {
      const batch = JSON.parse(pieces[p]);
      pieces[p] = null;
      await nextTask();
      for (let at = 0; at < batch.length;) {
        const started = performance.now();
        const end = Math.min(batch.length, at + slice);
        for (let i = at; i < end; i++) {
          const [event, payload] = batch[i];
          const set = listeners.get(event);
          if (!set) continue;
          for (const fn of Array.from(set.values())) {
            try { fn(payload); } catch (e) { console.error(e); }
          }
        }
        at = end;
        // What the listeners' work left for the microtasks runs before the next task.
        await nextTask();
        const spent = performance.now() - started;
        if (spent > 8 && slice > 16) slice = Math.max(16, slice >> 1);
        else if (spent < 3 && slice < 65536) slice <<= 1;
      }
    }
  };
  const deliver = (text, answerId) => {
    if (answerId !== undefined) return void largeText(answerId, String(text));
    return (previous = previous.then(() => deliverOne(text), () => deliverOne(text)));
  };
  Object.defineProperty(window, @DELIVER@, { value: deliver, enumerable: false, configurable: false, writable: false });
  const bridge = Object.freeze({
    invoke(command, args) {
      return post({ kind: 'invoke', cmd: String(command), args: args === undefined ? {} : args });
    },
    listen(event, fn) {
      event = String(event);
      return post({ kind: 'listen', event }).then((id) => {
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, fn);
        let done = false;
        return async () => {
          if (done) return;
          done = true;
          const set = listeners.get(event);
          if (set) set.delete(id);
          await post({ kind: 'unlisten', event, id });
        };
      });
    },
  });
  Object.defineProperty(window, @GLOBAL@, { value: bridge, enumerable: false, configurable: false, writable: false });
})();
)JS";

// For a window that holds no capability: the same object, but every call is refused in the page
// itself. Such a window has no message handler, so nothing it posts could reach the program.
constexpr std::string_view kRefusingTemplate = R"JS((() => {
  'use strict';
  const refuse = (name) => Promise.reject(@PREFIX@ + String(name) + @SUFFIX@);
  const bridge = Object.freeze({
    invoke(command) { return refuse(command); },
    listen() { return refuse('listen'); },
  });
  Object.defineProperty(window, @GLOBAL@, { value: bridge, enumerable: false, configurable: false, writable: false });
})();
)JS";

// Makes a single-quoted JavaScript literal, quotes included, which is why the placeholders in the
// templates stand without quotes of their own. For example, it's becomes 'it\'s'.
std::string quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Only the extra backslash is added here; the character itself follows at the end of the loop.
    // Without it a quote in a name would end the literal early, and a backslash would swallow the
    // character after it.
    if (c == '\'' || c == '\\') out.push_back('\\');
    // A raw line break may not stand inside a quoted JavaScript literal and would make the whole
    // script a syntax error, so it is written as a backslash and an n.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out + "'";
}

// Replaces in place and leaves the text as it is when `from` does not occur. `from` must not be
// empty: an empty one matches at every position, and the loop would not end.
void replace_all(std::string& s, std::string_view from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // expanded again. Putting the 5 characters 'orv' with their quotes in place of @HANDLER@ at
  // position 100 continues the search at 105.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

// The script belongs at the start of a page, before the page's own scripts, because it takes hold
// of postMessage and the timers as it finds them. It can run only once per page: the properties it
// defines are not configurable, so defining them again with new functions throws a TypeError.
std::string bridge_script(std::string_view global, std::string_view deliver, std::string_view handler) {
  std::string script(kTemplate);
  // Each pass scans the whole script, including what earlier passes put in, so a handler or
  // delivery name must not contain a later placeholder such as @GLOBAL@.
  replace_all(script, "@HANDLER@", quoted(handler));
  replace_all(script, "@DELIVER@", quoted(deliver));
  replace_all(script, "@GLOBAL@", quoted(global));
  return script;
}

}  // namespace shell

namespace shell {

// The refusal reads prefix, command name, suffix: with "Command " and " not allowed here." a call
// of open_file rejects with "Command open_file not allowed here.", the form not_allowed_text
// gives. Listening is refused under the name "listen", whichever event was asked for. No delivery
// function is defined, so events cannot be handed to such a page through this script.
std::string refusing_bridge_script(std::string_view global, std::string_view refusal_prefix,
                                   std::string_view refusal_suffix) {
  std::string script(kRefusingTemplate);
  // Quoting keeps the spaces at the inner ends of prefix and suffix, which separate them from the
  // command name; the script adds none.
  replace_all(script, "@PREFIX@", quoted(refusal_prefix));
  replace_all(script, "@SUFFIX@", quoted(refusal_suffix));
  replace_all(script, "@GLOBAL@", quoted(global));
  return script;
}

}  // namespace shell
