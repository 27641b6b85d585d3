// Captures the lines every logger writes while the object lives, so a test can check that
// a failure was logged (and that a secret never was). Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

namespace corvale::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines as "<level> <logger>: <message>", oldest first.
  std::vector<std::string> lines() const;
  // True when some line contains `text`.
  bool contains(std::string_view text) const;
  // Lines that contain `text`.
  std::size_t count(std::string_view text) const;
  // The whole capture as one text, for failure messages.
  std::string text() const;
  // Waits in real time until at least `n` lines contain `text`; false on timeout.
  bool wait_for(std::string_view text, std::size_t n = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace corvale::testing
