// The environment for programs the root-side update starts: the process's own, with the
// library search path put back to what the process was started with (a self-contained build's
// launcher keeps those under *_ORIG names), plus the entries given. Safe from any thread that
// does not change the environment meanwhile.
#pragma once

#include <map>
#include <string>

namespace pkgrenew {

using Environment = std::map<std::string, std::string>;

Environment system_env(const Environment& entries = {});

// The same from a given environment rather than the process's.
Environment system_env_from(Environment base, const Environment& entries = {});

}  // namespace pkgrenew
