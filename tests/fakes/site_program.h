// The listening end of a test site program (tests/pages/*_site.cpp): serves the site on a free
// loopback port, prints "READY <port>" for the browser test, and returns once standard input
// closes (the test's way of stopping it), with the listener stopped.
#pragma once

#include "app/web/site.h"

namespace corvale::testing {

void serve_until_stdin_closes(site::Site& site);

}  // namespace corvale::testing
