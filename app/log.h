// Named loggers over one process-wide set of sinks. Each module logs under its own name
// (log::get("storage")); the program's entry decides where lines go by replacing the
// sinks, which also reaches loggers made before it did. Safe from any thread.
#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace corvale::log {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger named `name`, made on first use. Until set_sinks is called, lines of level
// warning and above go to the error stream.
Logger get(const std::string& name);

// Makes `sinks` the destinations of every logger, replacing the earlier ones.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

// Adds or removes one destination (tests use this to capture lines).
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace corvale::log
