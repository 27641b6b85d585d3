#include "tests/fakes/log_capture.h"

#include "app/log.h"

namespace corvale::testing {

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
  sink_->set_pattern("%l %v");
  sink_->set_level(spdlog::level::trace);
  log::add_sink(sink_);
}

LogCapture::~LogCapture() { log::remove_sink(sink_); }

std::vector<std::string> LogCapture::lines() const { return sink_->last_formatted(); }

bool LogCapture::contains(std::string_view text) const { return this->text().find(text) != std::string::npos; }

std::string LogCapture::text() const {
  std::string all;
  for (const std::string& line : lines()) all += line;
  return all;
}

}  // namespace corvale::testing
