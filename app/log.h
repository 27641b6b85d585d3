// Named loggers over one process-wide set of sinks. Each module logs under its own name
// (log::get("storage")); the program's entry decides where lines go by replacing the
// sinks, which also reaches loggers made before it did. Safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace corvale::log {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger named `name`, made on first use. Until set_sinks is called, lines of level
// warning and above go to the error stream.
Logger get(const std::string& name);

// A logger name written in code: log::named<"storage">().
template <std::size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The logger of a module, looked up once per name for the whole program. Modules use this
// rather than a file-local helper, so files of one module never define the same helper twice.
template <Name N>
const Logger& named() {
  static const Logger logger = get(std::string(N.view()));
  return logger;
}

// Makes `sinks` the destinations of every logger, replacing the earlier ones.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

// Adds or removes one destination (tests use this to capture lines).
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace corvale::log
