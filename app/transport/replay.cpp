/*
 * Replays a capture file line by line on its own thread, pacing messages by their timestamps.
 * start() launches run(), which calls Shared::replay() and then marks the core finished and the
 * thread ended. replay() parses each line, decodes wire bytes if present, waits out the gap and
 * emits. stop() requests a stop, waits a bounded time for the ended flag, then joins or detaches.
 * The thread holds Shared, which in turn holds the core, so neither depends on the transport
 * object.
 */
#include "app/transport/replay.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <optional>

#include "app/base/ascii_text.h"
#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "app/base/log.h"

namespace corvale::transport {
namespace {

constexpr double STOP_JOIN_LIMIT = 2.0;  // seconds
constexpr auto STOP_POLL = std::chrono::milliseconds(10);

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes either letter case, so "7b7D" gives the two bytes "{}". An odd length or a foreign
// character gives nothing, while empty text gives an empty string, which still counts as a
// payload.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "7b" this is 7 * 16 + 11 = 123, the character "{".
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// A capture line read; the wire bytes, when it has them, are not decoded yet.
struct Line {
  std::string topic;
  std::optional<double> ts;
  Json data;
  std::shared_ptr<const std::string> raw;
};

// Throws ValueError for a line that is not one of a capture.
Line read_line(const Json& object) {
  Line line;
  auto topic = object.is_object() ? object.find("topic") : object.end();
  if (!object.is_object() || topic == object.end() || !topic->is_string()) throw ValueError("the line has no topic");
  line.topic = topic->get<std::string>();
  if (auto ts = object.find("ts"); ts != object.end()) {
    if (!ts->is_number()) throw ValueError("ts is not a number");
    line.ts = ts->get<double>();
  }
  // Only the hex is checked here. Decoding is left to replay(), because bad hex ends the replay
  // while bytes that do not decode only skip the line.
  if (auto hex = object.find("payload_hex"); hex != object.end()) {
    auto bytes = hex->is_string() ? from_hex(hex->get_ref<const std::string&>()) : std::nullopt;
    if (!bytes) throw ValueError("payload_hex is not hexadecimal");
    line.raw = std::make_shared<const std::string>(std::move(*bytes));
  } else {
    auto data = object.find("data");
    // A line with neither payload field is delivered with an empty object.
    line.data = data != object.end() ? *data : Json::object();
  }
  return line;
}

}  // namespace

struct ReplayTransport::Shared {
  std::filesystem::path path;
  double speed;
  Clock* clock;
  std::shared_ptr<BaseTransport::Core> core;
  // Atomic because delivered() reads it while the replay thread counts.
  std::atomic<std::size_t> delivered{0};
  std::size_t skipped = 0;  // the replay thread's only
  std::mutex mutex;
  std::condition_variable ended_changed;
  // Guarded by mutex. It tells stop() that joining will be brief, which joinable() cannot tell.
  bool ended = false;

  void replay(std::stop_token stop);
  void skip(int number, std::string_view why);
};

ReplayTransport::ReplayTransport(std::filesystem::path path, double speed, Clock& clock)
    : shared_(std::make_shared<Shared>()) {
  shared_->path = std::move(path);
  shared_->speed = speed;
  shared_->clock = &clock;
  shared_->core = core();
}

ReplayTransport::~ReplayTransport() { stop(); }

void ReplayTransport::start(OnMessage on_message) {
  std::lock_guard lock(thread_mutex_);
  // After a detach the thread is no longer joinable, so the finished flag is what keeps a second
  // replay from starting.
  if (thread_.joinable() || finished()) return;
  set_callback(std::move(on_message));
  // Captures the shared state by value and not the transport, so the thread may outlive it.
  thread_ = std::jthread([shared = shared_](std::stop_token stop) { run(shared, stop); });
}

void ReplayTransport::stop() {
  // Comes first so that callers of wait() are released even if the thread is slow to end.
  set_finished();
  std::lock_guard lock(thread_mutex_);
  if (!thread_.joinable()) return;
  thread_.request_stop();
  bool ended = false;
  // When the callback itself calls stop(), this is the replay thread, and waiting for it to end
  // would only run out the limit.
  if (thread_.get_id() != std::this_thread::get_id()) {
    // The limit is on the transport's clock, checked in short real waits, so a test can
    // step through it; a thread that ends wakes the wait at once.
    double deadline = shared_->clock->monotonic() + STOP_JOIN_LIMIT;
    std::unique_lock ended_lock(shared_->mutex);
    while (!shared_->ended && shared_->clock->monotonic() < deadline) {
      // Waiting releases the mutex, which run() needs in order to set ended.
      shared_->ended_changed.wait_for(ended_lock, STOP_POLL);
    }
    ended = shared_->ended;
  }
  if (!ended) {
    // Stopped from the callback, or the callback hangs: the thread ends on its own later,
    // holding only the shared state.
    thread_.detach();
    return;
  }
  // ended is set near the end of run(), so little but the notification and cleanup remains to wait
  // for.
  thread_.join();
}

std::size_t ReplayTransport::delivered() const { return shared_->delivered; }

void ReplayTransport::run(std::shared_ptr<Shared> shared, std::stop_token stop) {
  pthread_setname_np(pthread_self(), "replay");
  // An exception leaving a thread function would terminate the process. This also catches standard
  // exceptions thrown by the callback, which end the replay.
  try {
    shared->replay(stop);
  } catch (const std::exception& e) {
    log::named<"transport.replay">()->error("replay failed: {}", e.what());
  }
  if (shared->skipped > 0) {
    log::named<"transport.replay">()->warn("{}: {} line(s) skipped", shared->path.string(), shared->skipped);
  }
  // Set on every way out of the replay, so wait() returns whether the file ran out, failed or was
  // stopped.
  shared->core->set_finished();
  {
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
  }
  shared->ended_changed.notify_all();
}

void ReplayTransport::Shared::replay(std::stop_token stop) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw FileError("cannot open the capture " + path.string());
  std::optional<double> previous;
  std::string text;
  // Blank and skipped lines are counted too, so the logged number is the line's place in the file.
  for (int number = 1; std::getline(file, text); ++number) {
    if (stop.stop_requested()) return;
    std::string_view trimmed = ascii_text::trim(text);
    if (trimmed.empty()) continue;
    Json object;
    try {
      object = json_text::parse(trimmed);
    } catch (const ValueError&) {
      skip(number, "is not valid JSON");
      continue;
    }
    Line line;
    try {
      line = read_line(object);
    } catch (const ValueError& e) {
      // Leaves replay() with the file and line put in front, and run() logs it.
      throw ValueError(path.string() + ":" + std::to_string(number) + ": " + e.what());
    }
    if (line.raw) {
      // Bytes the robot sent that do not decode (bad zlib, not UTF-8, not JSON) are passed
      // over, as the live transports pass them over.
      try {
        line.data = codec::decode(*line.raw);
      } catch (const ValueError&) {
        skip(number, "holds an undecodable payload");
        continue;
      }
    }
    double ts = line.ts.value_or(clock->wall());
    if (speed > 0 && previous) {
      // Timestamps 100 and then 103 at speed 2 give 1.5 s. A timestamp that goes backwards gives a
      // negative delay and is delivered at once.
      double delay = (ts - *previous) / speed;
      if (delay > 0 && !clock->sleep_for(delay, stop)) return;
    }
    // Skipped lines do not reach this, so their time is kept: with 100, a skipped 102 and then
    // 105, the last waits the full 5 s divided by speed.
    previous = ts;
    // Checked again because parsing or the wait may have taken time since the check at the top of
    // the loop.
    if (stop.stop_requested()) return;
    core->emit(Message(std::move(line.topic), ts, std::move(line.data), std::move(line.raw)));
    // Counted after the callback returns, so a message still being handled is not included.
    ++delivered;
  }
}

void ReplayTransport::Shared::skip(int number, std::string_view why) {
  ++skipped;
  log::named<"transport.replay">()->warn("{}:{} {}, skipping", path.string(), number, why);
}

}  // namespace corvale::transport
