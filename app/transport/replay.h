// Feeds a recorder from a captured JSON Lines file instead of a robot. A line that is not JSON
// we take (json_text::parse), or whose wire bytes do not decode, is skipped with its place
// logged, and the count of skipped lines is logged at the end; a missing file or a line that
// cannot be replayed ends the replay there. stop() may be called from any thread and returns
// within 2 s even if the callback hangs.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/base/clock.h"
#include "app/transport/transport.h"

namespace corvale::transport {

class ReplayTransport final : public BaseTransport {
 public:
  // The capture holds one object per line: `topic`, optional `ts` (epoch seconds; absent: the
  // time it is read), and `data` (decoded payload) or `payload_hex` (the wire bytes, which
  // win). A line without a topic, a `ts` that is not a number or a `payload_hex` that is not
  // hexadecimal ends the replay at that line.
  // `speed` 0 replays as fast as possible; above 0 the captured gaps are divided by it
  // (1.0 real time, 2.0 double speed). `clock` paces the gaps and stamps lines without
  // `ts`; it must outlive the replay thread.
  explicit ReplayTransport(std::filesystem::path path, double speed = 0.0, Clock& clock = system_clock());
  ~ReplayTransport() override;

  std::string_view name() const override { return "replay"; }
  void start(OnMessage on_message) override;
  void stop() override;

  // The number of messages handed to the callback so far.
  std::size_t delivered() const;

 private:
  struct Shared;
  static void run(std::shared_ptr<Shared> shared, std::stop_token stop);

  // What the thread uses lives here and not in the transport, so a thread that outlives
  // stop()'s join never touches freed memory.
  std::shared_ptr<Shared> shared_;
  std::mutex thread_mutex_;
  std::jthread thread_;
};

}  // namespace corvale::transport
