// A free TCP port on 127.0.0.1 for a server a test starts, picked below the kernel's range of
// ports for outgoing connections: a port from that range, once given back, can become any
// client's local end before the server binds it, which with many tests at once happens.
#pragma once

#include <netinet/in.h>

namespace corvale::testing {

// 127.0.0.1 at `port`.
sockaddr_in loopback_address(int port);

// A TCP port on 127.0.0.1 that nothing holds right now.
int free_loopback_port();

}  // namespace corvale::testing
