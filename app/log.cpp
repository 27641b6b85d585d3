/*
 * Builds each logger over one shared dist_sink, so changing that sink's list redirects loggers
 * already handed out. get() finds or registers a logger by name; the sink functions alter only the
 * shared list.
 */
#include "app/log.h"

#include <mutex>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace corvale::log {
namespace {

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks() {
  static auto sinks = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_level(spdlog::level::warn);
    console->set_pattern("%Y-%m-%d %H:%M:%S %-7l %v");
    dist->add_sink(console);
    return dist;
  }();
  return sinks;
}

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Logger get(const std::string& name) {
  // Lookup and registration must be one step: two threads asking for a new name could otherwise
  // both register it, and spdlog throws on a duplicate.
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, shared_sinks());
  logger->set_level(spdlog::level::debug);  // each sink filters by its own level
  logger->flush_on(spdlog::level::warn);
  spdlog::register_logger(logger);
  return logger;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks) { shared_sinks()->set_sinks(std::move(sinks)); }

void add_sink(spdlog::sink_ptr sink) { shared_sinks()->add_sink(std::move(sink)); }

void remove_sink(const spdlog::sink_ptr& sink) { shared_sinks()->remove_sink(sink); }

}  // namespace corvale::log
