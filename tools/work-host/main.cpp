// orvessa-work-host: a reference Work host for the demo and the tests.
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "host.h"
#include "routes.h"

namespace {

// Brings the host process up and down. The arguments become an `Options`, or an exit code that
// ends `main` at once. Otherwise `main` builds the `Host`, installs the routes that refer to it,
// binds the port and prints the origin before it starts serving. On shutdown the stopping flag,
// the stream wake-up and the server stop run in that order, because open streams hold worker
// threads that must finish first.
constexpr const char* kHelp = R"(orvessa-work-host: a reference Work host for Orvessa Desktop.

Usage:
  orvessa-work-host --state-dir DIR --workspace DIR [--listen 127.0.0.1:PORT]
                    [--token-delay-ms N] [--step-delay-ms N] [--heartbeat-ms N]

It listens on 127.0.0.1 only (default port 19130; port 0 picks a free one). The first line it
prints is the origin it serves, for example http://127.0.0.1:19130. At start it writes a fresh
random token to DIR/work.token and requires "Authorization: Bearer <token>" on every request.
Tasks live in memory and are gone when it stops.

Routes: GET /health, GET /workspace, GET /sessions, POST /sessions {title},
GET /sessions/{id}, POST /sessions/{id}/turns {prompt, preset, sampling},
POST /sessions/{id}/cancel, POST /sessions/{id}/title {title}, POST /consent/{id} {decision},
GET /sessions/{id}/stream?after=N (server-sent events; replay, then ": attached", then live,
with a comment line every heartbeat).

Each turn runs a scripted engine instead of a model. Words in the prompt (any letter case)
choose what it does; without any of them it streams a short reply as token events:
  list           tool list_directory over the workspace root (read only)
  read NAME      tool read_file on NAME at the workspace root (README.md when NAME is absent)
  search WORD    tool search_files for WORD in the files of the workspace root
  write | edit   tool write_file, which needs approval: consent_request, then after "allow"
                 a tool_result with a diff (it appends the prompt to NOTES.md), after "deny"
                 a denied tool_result; "allow_session" keeps the grant for the task
  run | test | command
                 tool run_command, which needs approval; its result is command output
  fail | error   the turn ends with an error event
  slow           tokens arrive slowly (at least 150 ms apart), so the turn can be stopped
  long           a long, 60-line reply
Every finished turn sends a usage event and a terminal "done" phase; POST .../cancel ends a
running turn with a terminal "cancelled" phase.

Test controls (POST /__control, bearer token required), JSON:
  {"route": "GET /health", "status": 503, "content_type": "...", "body": "...",
   "pad_to": BYTES, "headers": {...}, "delay_ms": N, "passthrough": true}
      answer that route this way until cleared (pad_to grows a JSON body to exactly BYTES;
      passthrough with delay_ms only slows the normal answer)
  {"clear": "GET /health"} or {"clear": ""}        remove one or every override
  {"rewrite_token": true}                          write a new work.token
  {"drop_streams": true}                           end every open stream connection now
  {"drop_post": {"times": N, "when": "before_read" | "after_read"}}
      close the next N POSTs' connections without an answer: before_read as if the request never
      arrived, after_read once it is recorded (and not carried out)
  {"stream": {...}}  faults for the next stream connection: drop_after N (with abort: true to
      break the connection instead of ending it), replay_from SEQ, skip_seq SEQ, mutate_seq SEQ,
      oversized_line, oversized_event, invalid_utf8, invalid_event, unknown_kind, bad_seq,
      missing_member, no_attached, silent_ms N, head_delay_ms N (the head held back), cr_only (every
      line ends with CR alone), unterminated_ms N (once attached, a line that gets a byte every N ms
      and never ends), status CODE, content_type TEXT, and times N to apply them to the next N
      connections
  {"play": {"session_id": ID, "turns": T, "tokens": N, "size": B, "rate": R}}
      play T scripted turns on the task, each a session event, a "writing" phase, N token events
      of B characters, usage and a terminal "done" phase, at R events a second (0: at once);
      409 while another play runs
  {"tasks": {"count": N, "title_size": B}}         add N tasks at once (titles of B characters;
      with "title_unit": U, of U repeated B times)
  GET /__streams                                   the after / Last-Event-ID of every stream request,
                                                   and whether its events are being sent now
  GET /__posts                                     every POST that arrived, in order: path and body
  GET /__play                                      the latest play: running, events, last_seq,
                                                   finished_at
)";

// The options, or the exit code when the program should stop here.
struct Arguments {
  work_host::Options options;
  // Empty means go on and serve. Zero is a real value here: it ends the program successfully after
  // the help text.
  std::optional<int> exit_code;
};

// A repeated flag overwrites the earlier value. Checks that concern the whole command line wait
// until the loop is over, so flags may come in any order.
Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  work_host::Options& options = args.options;
  // The default takes the same path as a given address, so the port in `options` is always set
  // again from this text.
  std::string listen = "127.0.0.1:19130";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the flag and moves `i` past it through the reference capture. With
    // `--workspace` at index 3, it returns `argv[4]` and the loop goes on at 5.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        // Ends the process from inside the lambda, which has no way to return an `Arguments` for
        // the caller.
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      args.exit_code = 0;
      return args;
    } else if (a == "--state-dir") {
      options.state_dir = value();
    } else if (a == "--workspace") {
      options.workspace = value();
    } else if (a == "--listen") {
      listen = value();
    } else if (a == "--token-delay-ms") {
      options.token_delay_ms = std::stoi(value());
    } else if (a == "--step-delay-ms") {
      options.step_delay_ms = std::stoi(value());
    } else if (a == "--heartbeat-ms") {
      options.heartbeat_ms = std::stoi(value());
    } else {
      std::cerr << "unknown argument " << a << "\n" << kHelp;
      args.exit_code = 2;
      return args;
    }
  }
  if (options.state_dir.empty() || options.workspace.empty()) {
    std::cerr << kHelp;
    args.exit_code = 2;
    return args;
  }
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos || listen.substr(0, colon) != "127.0.0.1") {
    std::cerr << "--listen must be 127.0.0.1:PORT\n";
    args.exit_code = 2;
    return args;
  }
  options.port = std::stoi(listen.substr(colon + 1));
  // Fixes a relative path against the directory the program was started in.
  options.workspace = std::filesystem::absolute(options.workspace);
  return args;
}

// The bound port, or -1. Port 0 picks a free one.
int bind_port(httplib::Server& server, int port) {
  if (port == 0) return server.bind_to_any_port("127.0.0.1");
  // This call reports only success or failure, so the requested port is returned in its place.
  return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = parse_arguments(argc, argv);
  // Tests whether a code is present, not its value, so the 0 from `--help` stops here too.
  if (args.exit_code) return *args.exit_code;

  // Declared before `server`, so it is destroyed after it; the route handlers keep a reference to
  // it.
  work_host::Host host(args.options);  // writes a fresh work.token
  httplib::Server server;
  // A connection occupies one worker while it is open, event streams included, so 64 bounds how
  // many are served at a time. The server takes ownership of the returned pool.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Sends small writes, such as single token events, without waiting to fill a packet.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  work_host::install_routes(server, host);

  const int port = bind_port(server, args.options.port);
  if (port <= 0) {
    std::cerr << "cannot listen on 127.0.0.1:" << args.options.port << "\n";
    return 1;
  }
  // Prints the bound port, which differs from the requested one when that was 0. `std::endl`
  // flushes, so a parent process reading through a pipe gets the line before serving begins.
  std::cout << "http://127.0.0.1:" << port << std::endl;
  // The first callable blocks until the second one stops the server.
  return peer_common::serve_until_signal([&] { server.listen_after_bind(); },
                                         [&] {
                                           // Open streams wake at once instead of after their
                                           // next heartbeat.
                                           host.stopping = true;
                                           // Comes after the flag is set, so a stream that wakes
                                           // finds it raised and does not wait again.
                                           host.wake_streams();
                                           server.stop();
                                         });
}
