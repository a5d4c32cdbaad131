// Unix stream sockets for the bridges to the outside world (USB endpoints, operator
// control): a listening socket that never blocks, its clients, and the client side.
#pragma once

#include <string>

namespace sim {

// A non-blocking listening socket at `path`; a socket left there by an earlier run (one
// nobody answers on) is replaced; a socket a live program answers on, or anything else
// there, is refused. -1 with `error` set on failure.
int listen_unix(const std::string& path, int backlog, std::string& error);
// The next waiting client of `listen_fd`, non-blocking, or -1 when none waits.
int accept_unix(int listen_fd);
// A blocking connection to the socket at `path`. -1 with `error` set on failure.
int connect_unix(const std::string& path, std::string& error);

}  // namespace sim
