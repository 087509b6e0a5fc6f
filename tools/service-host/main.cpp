// orvessa-service-host: the hosted service and the authentication host of the direct side, over
// HTTPS on 127.0.0.1, for tests and demos.
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "h2_refuser.h"
#include "routing.h"
#include "tls.h"

namespace {

// The raw string is printed as written, backslashes included, and ends at the first closing
// parenthesis followed by a quote, so the text must not contain that pair. help_text() fills in
// @SERVICE@ and @AUTH@. The default port stated here is also written in Arguments and in
// parse_arguments(); change all three together.
constexpr const char* kHelp =
    R"(orvessa-service-host: the hosted service and the authentication host for Orvessa Desktop.

Usage:
  orvessa-service-host --state-dir DIR [--listen 127.0.0.1:PORT] [--h2-listen 127.0.0.1:PORT]

It listens over HTTPS on 127.0.0.1 only (default port 19150; port 0 picks a free one). At start it
makes a fresh test certificate authority and one server certificate for the host names of the
service origin (@SERVICE@) and of the authentication host (@AUTH@), "localhost" and 127.0.0.1,
and writes DIR/ca.pem, DIR/server.pem and DIR/server-key.pem. It prints its origin
(https://127.0.0.1:PORT) on the first line and the path of ca.pem on the second. It writes a
random control token to DIR/control.token. Clients map both host names to 127.0.0.1:PORT (for
libcurl: CONNECT_TO) and trust ca.pem. Paths choose the component: /api/... is the service,
/auth/v1/... the authentication host; a Host header naming the other component gets 421.
Everything lives in memory and is gone when it stops (SIGINT or SIGTERM).

With --h2-listen it also plays a service that prefers HTTP/2 and refuses every stream, on a port of
its own (0 picks a free one; its origin is printed on a third line): a client that offers "h2" in
ALPN gets it, and every stream it opens is answered with RST_STREAM (REFUSED_STREAM) once its
request is complete, an invitation to send the request again. Each stream is counted as the route
"H2 stream" with its body (and by its request_id when the body has one). A client that offers only
HTTP/1.1 is carried through to the main listener, which answers and counts as usual.

The service (a bearer access token from the authentication host where marked; otherwise 401;
an Origin header, when sent, must be the service origin, otherwise 403):
  GET  /api/mobile/config          the configuration document; its publishable key is
                                   "sb_publishable_" + 32 random characters, new at every start
  GET  /api/orvessa/sessions       bearer; {"sessions": [{session_id, title, message_count}]},
                                   most recently active first, at most 128 (see list_limit)
  GET  /api/orvessa/sessions?session_id=REF
                                   bearer; {"session": {schema_version, session_id, messages:
                                   [{role, content, request_id}], events_truncated}}; an unknown
                                   conversation has no messages; another account's answers 403;
                                   at most the latest 2000 messages (see history_limit)
  POST /api/orvessa/chat           bearer, Accept application/x-ndjson (else 406), Content-Type
                                   application/json (else 415), body exactly {request_id,
                                   session_id, text} (else 400); answers a 200
                                   application/x-ndjson stream of "delta" lines and one
                                   "completed" line (model_id "reference-model", response_digest
                                   the SHA-256 of the text). The reply is made from the message
                                   and holds accented letters, CJK and an emoji. Lines end with
                                   CR LF and go out in small writes that cut inside a multi-byte
                                   character and between CR and LF. The message and the reply are
                                   added to the conversation (its title: the first 72 characters
                                   of its first message). A request id the account sent before is
                                   answered again but not recorded twice.

The authentication host (every route needs the header "apikey: <publishable key>", else 401
{"message": "No API key found in request" | "Invalid API key"}; errors are {"code": status,
"error_code", "msg"}; addresses are kept in lower case):
  POST /auth/v1/otp {email, create_user}    200 {}; issues a code; an unknown address with
                                            create_user false: 422 otp_disabled
  POST /auth/v1/verify {email, token, type: "email"}
                                            a token response, confirms the address; a wrong or
                                            used code: 403 otp_expired
  POST /auth/v1/signup {email, password}    the user without tokens (confirmation pending; a
                                            code is issued) or, with auto_confirm, a token
                                            response; password under 6: 422 weak_password
  POST /auth/v1/token?grant_type=password {email, password}
                                            a token response; 400 invalid_credentials,
                                            400 email_not_confirmed
  POST /auth/v1/token?grant_type=refresh_token {refresh_token}
                                            a token response with a new refresh token; a used one:
                                            400 refresh_token_already_used; unknown:
                                            400 refresh_token_not_found
  GET  /auth/v1/user                        bearer; the user record; 401 bad_jwt
  POST /auth/v1/logout?scope=local          bearer; 204, and the sign-in's tokens stop working
A token response is {access_token, token_type "bearer", expires_in, expires_at, refresh_token,
user {id, aud, role, email, email_confirmed_at, ...}}; tokens are random, without white space.

Codes are never mailed. The latest code for each address is in DIR/codes.json
({"address": "code"}) and at GET /__codes?email=ADDRESS -> {"email", "code"}.

Test controls (header X-Control-Token: the content of DIR/control.token, else 401):
  GET  /__counts    {"routes": {"POST /api/orvessa/chat": N, ...}, "chat_requests": {ID: N}}:
                    every request to either component, by method and path without query, and
                    every chat request by its request_id (also those dropped or refused)
  GET  /__requests  the latest 500 requests: method, target, headers, body
  GET  /__log       what fault campaigns check against, in order: {"log": [...]} with
                    {"kind": "chat", "request_id", "session_id", "user_id", "outcome"} for every
                    chat request (outcome "received" until it ended; then "completed" when a whole,
                    valid reply stream went out, "refused:STATUS" for a clean refusal, or
                    "broken", "garbled", "dropped", "redirect", "not_a_stream"), a
                    {"kind": "chat_ended"} entry where it ended, and {"kind": "history",
                    "user_id", "session_id", "replies": [request ids of its assistant messages]}
                    for every history answered
  GET  /__codes?email=ADDRESS
  POST /__control   a JSON object with one or more of these (applied in this order):
    {"reset_counts": true}                        forget counts and the request log
    {"clear": "POST /auth/v1/otp"} / {"clear": ""} remove one canned answer / all of them
    {"route": "METHOD /path", "status": N, "content_type": T, "body": TEXT or JSON,
     "body_hex": HEX, "headers": {...}, "pad_to": BYTES, "delay_ms": N, "stall_ms": N, "reset_mid_body": true,
     "redirect": URL, "raw_head": TEXT, "drop": "before_read" | "after_read", "times": N}
        a canned answer for that route, for the next N requests (no times: until cleared); a
        route written with its query ("GET /api/orvessa/sessions?session_id=REF") answers only
        that target, before one written without
        pad_to makes a JSON object body of exactly BYTES bytes (with no body: the route's own
        answer, padded); delay_ms waits before answering; stall_ms sends the headers and half
        the body, then nothing for that long, then the rest; reset_mid_body sends half the body
        and then a TCP reset; redirect answers 302 (or the given 3xx) with Location;
        raw_head writes TEXT verbatim as the whole head (status line, header lines and the empty
        line, or a garbled imitation of them), then the body, then closes the connection;
        drop closes the connection without an answer, either as if the request never arrived
        (before_read: not counted or logged) or after it was read (after_read)
    {"drop_reused_post": true | N}                the next (N) POST that arrives on a kept-alive
                                                  connection that already served a request is
                                                  read, counted, and its connection closed
                                                  without an answer
    {"account": {"email", "password", "confirmed": true}}
                                                  create or replace an account; the answer holds
                                                  {"account": {"id", "email", "confirmed"}}
    {"auto_confirm": true}                        sign-up confirms at once and returns tokens
    {"otp_length": N}                             digits of new codes (default 6)
    {"token_lifetime": S}                         expires_in of new tokens (default 3600); access
                                                  tokens really stop working after it
    {"send_expires_at": false}                    leave expires_at out of token responses
    {"token_fault": {"member": "access_token" | "refresh_token", "insert": TEXT,
                     "foreign_user": true, "times": N}}
        the next N token responses carry TEXT (e.g. " " or "\u0001") in the middle of that token,
        and/or a user.id of another user
    {"chat": {"scenario": NAME, "times": N, ...}}  the next N chat requests (default 1):
        normal           the ordinary stream
        slow             delay_ms (default 150) before every piece
        error            after deltas, an "error" line with the text "error"
        mismatch         the completed text differs from the deltas
        foreign_request  the completed result names another request_id
        double_completed a second completed line follows
        end_early        the body ends cleanly after deltas, without a result
        reset            a TCP reset after deltas
        stall            after deltas, nothing for stall_ms (default 60000), then the rest
        refuse           status (400, 401, 403, 404, 415, 429, 500...) with {"error", "code"?},
                         and the header X-Nerith-Trace-Id when "trace" is given; nothing recorded
        record_only      the message is recorded, the headers sent, then nothing for stall_ms
                         (default 600000) and a reset
        raw_head         the message is recorded, then "head" is written verbatim as the whole
                         head, then the ordinary stream and line feeds up to "pad_to" bytes, and
                         the connection closes
      with: "after" K deltas before the fault (defaults 1; end_early 2), "delay_ms" between
      pieces, "stall_ms", "error", "status", "code", "trace", "line_end": "lf", "content_type", "piece_bytes"
      (default 24; 0 keeps only the cuts inside a character and between CR and LF), and
      "record_reply": false to keep only the user's message in the history. Only "error",
      "refuse" and "record_only" leave the reply out of the history by themselves.
    {"history": {"session_id": REF, "email": OWNER, "request_id": ID, "role": "assistant",
                 "content": TEXT, "fill": N, "events_truncated": true}}
        append a message with that request id (an assistant message by default: it settles a
        pending request), add N earlier message pairs, or set events_truncated. The owner's
        email is needed when the conversation does not exist yet.
    {"conversations": {"email": OWNER, "count": N, "messages": M, "title_size": B}}
        add N conversations with M messages each (titles of B characters)
    {"list_limit": N}, {"history_limit": N}       most conversations listed / messages answered
)";

// What parse_arguments() hands to main(). When exit_code is set, the run is over and the other
// members may be unset or invalid.
struct Arguments {
  // Empty means that --state-dir was not given, which ends the run with a usage error.
  std::filesystem::path state_dir;
  // 0 asks the system for a free port; main() finds out the real number when it binds.
  int port = 19150;
  // Empty means no HTTP/2 listener. That has to differ from 0, which asks for one on a free port.
  std::optional<int> h2_port;
  // 0 after --help, 2 after a usage error, empty when the program should start.
  std::optional<int> exit_code;
};

// Works on a copy of kHelp and puts the configured origins in place of the two marks.
std::string help_text() {
  std::string text = kHelp;
  // Each mark has to be present in kHelp: find() would otherwise give npos and replace() would
  // throw. Only the first occurrence is replaced, so a mark used twice would stay visible the
  // second time. The first pair spells out its type so that the second can be a plain brace list.
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@SERVICE@", SERVICE_HOST_SERVICE_ORIGIN},
                                    {"@AUTH@", SERVICE_HOST_AUTH_BASE_URL}})
    text.replace(text.find(mark), mark.size(), value);
  return text;
}

// The port of "127.0.0.1:PORT"; -1 for anything else.
int loopback_port(const std::string& listen) {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos || listen.substr(0, colon) != "127.0.0.1") return -1;
  try {
    const int port = std::stoi(listen.substr(colon + 1));
    // 0 is valid and means a free port. The upper limit matters because H2Refuser::listen()
    // narrows the port to 16 bits, where 65536 would turn into 0.
    return port >= 0 && port <= 65535 ? port : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

// Reads the options from left to right, so a repeated option keeps its last value. The addresses
// and the required directory are checked after the loop, which lets the options come in any order.
// Problems are reported on stderr here and returned as exit_code; nothing is created or bound yet.
Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  // The default takes the same way through loopback_port() as an address from the command line, so
  // args.port is set from this text and not from the default in Arguments.
  std::string listen = "127.0.0.1:19150";
  std::optional<std::string> h2_listen;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes effect as soon as it is reached, even without --state-dir; an unknown argument before
    // it is reported first.
    if (a == "--help" || a == "-h") {
      std::cout << help_text();
      args.exit_code = 0;
      return args;
    }
    // An option that comes last, without its value, fails the i + 1 < argc test and falls through
    // to the message about incomplete arguments. The value is taken as it stands, even if it
    // starts with dashes.
    if (a == "--state-dir" && i + 1 < argc) {
      args.state_dir = argv[++i];
      continue;
    }
    if (a == "--listen" && i + 1 < argc) {
      listen = argv[++i];
      continue;
    }
    if (a == "--h2-listen" && i + 1 < argc) {
      h2_listen = argv[++i];
      continue;
    }
    // Errors go to stderr, because stdout is where a calling program reads the origins.
    std::cerr << "unknown or incomplete argument " << a << "\n\n" << help_text();
    // 2 marks a wrong command line; main() returns 1 when the start itself fails.
    args.exit_code = 2;
    return args;
  }
  // An empty value, as in --state-dir "", counts as missing too.
  if (args.state_dir.empty()) {
    std::cerr << "needs --state-dir DIR\n";
    args.exit_code = 2;
    return args;
  }
  args.port = loopback_port(listen);
  // Runs only when the option was given, so h2_port stays empty otherwise and main() opens no
  // second listener.
  if (h2_listen) args.h2_port = loopback_port(*h2_listen);
  // loopback_port() reports every unusable address as -1, so one test covers a wrong host, a
  // missing port and a port out of range.
  if (args.port < 0 || (args.h2_port && *args.h2_port < 0)) {
    std::cerr << "--listen and --h2-listen take 127.0.0.1:PORT\n";
    args.exit_code = 2;
  }
  return args;
}

}  // namespace

// The order of the steps matters: the directory exists before files are written into it, the
// certificate before the servers that use it, and the main port is bound before H2Refuser is told
// about it. Locals are destroyed in reverse, so h2 joins its threads while the host they record
// into still exists, also on an early return.
int main(int argc, char** argv) {
  const Arguments args = parse_arguments(argc, argv);
  // Tests whether a code is present, not its value, so the 0 from --help ends the program here as
  // well.
  if (args.exit_code) return *args.exit_code;
  // A client that goes away mid-answer must not take the host with it.
  std::signal(SIGPIPE, SIG_IGN);

  // An existing directory is fine. This has to come before Host, whose constructor writes
  // control.token there.
  std::filesystem::create_directories(args.state_dir);
  service_host::Host host(args.state_dir);
  service_host::ServerIdentity identity;
  // "localhost" is in the list beside the two configured hosts; it is also the server name that
  // H2Refuser sends when it carries a connection to the main listener.
  service_host::make_identity({host.service_host, host.auth_host, "localhost"}, args.state_dir, identity);

  httplib::SSLServer server(identity.certificate, identity.key);
  // Catches a certificate or key that the TLS context did not accept, before any port is taken.
  if (!server.is_valid()) {
    std::cerr << "cannot set up TLS\n";
    return 1;
  }
  // A worker stays with its connection while that is kept alive or its answer is stalled, so a
  // small pool could be used up by a few slow answers. httplib takes ownership of the pool and
  // deletes it.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Sends small writes at once instead of letting the system gather them, so a reply written in
  // pieces is not held back.
  server.set_tcp_nodelay(true);
  // One connection may carry up to 1000 requests before it is closed.
  server.set_keep_alive_max_count(1000);
  // Request bodies may have up to 1,048,576 bytes; httplib refuses larger ones before a route
  // handles them.
  server.set_payload_max_length(1024 * 1024);
  service_host::install_routes(server, host);

  // The two calls report differently: bind_to_any_port() returns the port it got or a negative
  // number, bind_to_port() only success or failure. Both become one value here: 19150 stays 19150
  // when it is free and becomes -1 when it is taken.
  const int port = args.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                  : (server.bind_to_port("127.0.0.1", args.port) ? args.port : -1);
  if (port <= 0) {
    // Names the port that was asked for, since port holds no usable number at this point.
    std::cerr << "cannot listen on 127.0.0.1:" << args.port << "\n";
    return 1;
  }
  // Gets the bound port, not args.port, which may be 0. The object is made even without
  // --h2-listen; until listen() is called it has no socket and no thread, and stopping it then has
  // nothing to wait for.
  service_host::H2Refuser h2(host, identity, port);
  int h2_port = -1;
  // The assignment is reached only when --h2-listen was given. listen() returns the real port,
  // which differs from the requested one when that was 0, or -1 on failure.
  if (args.h2_port && (h2_port = h2.listen(*args.h2_port)) <= 0) {
    std::cerr << "cannot listen on 127.0.0.1:" << *args.h2_port << "\n";
    return 1;
  }
  // Printed after the binding has succeeded, so a program that starts the host can wait for these
  // lines and take the real ports from them. Their order is fixed: origin, path of the CA file,
  // then the HTTP/2 origin if there is one.
  std::cout << "https://127.0.0.1:" << port << "\n" << identity.ca_file.string() << "\n";
  if (args.h2_port) std::cout << "https://127.0.0.1:" << h2_port << "\n";
  // Output to a pipe is buffered, and the call below blocks until the host is stopped. Without the
  // flush, a waiting program might not see the lines.
  std::cout << std::flush;
  // The first function blocks while it serves on the port bound above; the second ends it. The
  // result becomes the exit code.
  return peer_common::serve_until_signal([&] { server.listen_after_bind(); },
                                         [&] {
                                           host.stop();  // wakes stalled answers at once
                                           // Comes before server.stop() because it joins
                                           // connection threads, and one in serve_http1() may
                                           // still be waiting for the main listener to answer its
                                           // handshake. The destructor's later call to stop()
                                           // returns at once.
                                           h2.stop();
                                           server.stop();
                                         });
}
