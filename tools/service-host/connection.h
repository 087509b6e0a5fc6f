// What the host does to a client's connection beneath HTTP: telling a reused connection from a
// new one, and breaking a connection on purpose.
#pragma once

#include <httplib.h>

namespace service_host {

// How many requests this connection served before the current one (the current one is counted).
int served_before(const httplib::Request& req);

// The socket of the request's connection; -1 when there is none.
int socket_of(const httplib::Request& req);

// Ends the connection with a TCP reset, once what was written so far has reached the client.
void reset_connection(int fd);
// Closes the connection cleanly (FIN) without a word more, not even a TLS alert.
void drop_connection(int fd);
// Writes `bytes` on the request's connection exactly as given, bypassing the server library (for
// answers it would never produce, such as a garbled head), then closes the connection with a TLS
// close_notify. False when the client went away first.
bool write_raw_and_close(const httplib::Request& req, std::string_view bytes);

}  // namespace service_host
