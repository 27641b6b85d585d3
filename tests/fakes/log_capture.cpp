/*
 * Adds a ring buffer sink to the program's loggers for the object's lifetime and searches its
 * formatted lines. Each query takes a fresh copy of the buffer, so contains(), count() and
 * wait_for() see lines logged since the last call.
 */
#include "tests/fakes/log_capture.h"

#include <thread>

#include "app/base/log.h"

namespace corvale::testing {

// The buffer keeps the latest 10000 lines; beyond that the oldest drop out of every count.
LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10000)) {
  sink_->set_pattern("%l %n: %v");
  sink_->set_level(spdlog::level::trace);
  log::add_sink(sink_);
}

LogCapture::~LogCapture() { log::remove_sink(sink_); }

std::vector<std::string> LogCapture::lines() const { return sink_->last_formatted(); }

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

std::size_t LogCapture::count(std::string_view text) const {
  std::size_t n = 0;
  // Adds one per matching line, even if the text occurs in it twice.
  for (const std::string& line : lines()) n += line.find(text) != std::string::npos;
  return n;
}

std::string LogCapture::text() const {
  std::string all;
  for (const std::string& line : lines()) all += line + "\n";
  return all;
}

bool LogCapture::wait_for(std::string_view text, std::size_t n, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count(text) < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace corvale::testing
