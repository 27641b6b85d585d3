// `serve` for a browser test's own service program (tests/pages/): it runs until its standard
// input closes, the test's way of stopping it, and each line read there goes to the program's
// own script, whose answer is printed as one line (an empty answer prints nothing). The
// environment's stop token is set here. Returns serve's exit status; an exception serve ends
// with is printed to standard error and gives 1.
#pragma once

#include <functional>
#include <string>

#include "app/service/serve.h"

namespace corvale::testing {

int serve_with_script(const site::ServeOptions& options, serve::Environment& env,
                             std::function<std::string(const std::string&)> answer);

}  // namespace corvale::testing
