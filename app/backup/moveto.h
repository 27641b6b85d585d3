// The move of this yard to the hosted edition "Corvale Anywhere": a code the owner types is traded
// for a token, the bundle goes up in parts, and only a confirmed finish makes this install stand
// down, so two schedulers never drive one robot; nothing is deleted and the yard can be taken
// back. One Move per service process, safe from any thread; the store, settings and clock must
// outlive it. Destruction stops the thread (a request in flight ends within its own time limit).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/backup/movebundle.h"
#include "app/base/clock.h"
#include "app/base/errors.h"
#include "app/base/http_client.h"
#include "app/base/json.h"
#include "app/settings/config.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"

namespace corvale::moveto {

inline constexpr double START_TIMEOUT_S = 60.0;
inline constexpr double PART_TIMEOUT_S = 180.0;
inline constexpr int RETRIES = 4;
inline constexpr double RETRY_WAIT_S = 5.0;
inline constexpr std::string_view USER_AGENT = "corvale-move";
// Between attempts to save a stand-down whose first save failed.
inline constexpr double SAVE_RETRY_S = 30.0;

inline constexpr std::string_view ALREADY_RUNNING = "A move is already running.";
inline constexpr std::string_view NOT_IN_THIS_BUILD = "Corvale Anywhere is not available in this build.";
inline constexpr std::string_view NOT_ACCEPTED = "Corvale Anywhere did not accept this move.";
inline constexpr std::string_view UNREACHABLE =
    "Corvale could not reach Corvale Anywhere. Check this computer's internet connection and try again.";

// The hosted edition said no; what() is its text, shown to the owner word for word.
class Refused : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "refused"; }
};

// The hosted edition could not be reached, or the connection broke during an exchange.
class Unreachable : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "unreachable"; }
};

struct StandDown {
  bool scheduling = false;                   // scheduling was on
  std::vector<std::string> stripeway_cores;  // robots whose mowing direction was switched off
  Json to_json() const;
};

// Marks the handover (now, the serials) and switches scheduling and each robot's mowing
// direction off in the record; programs, rules and every other value stay. Saves nothing.
StandDown stand_down(config::Settings& settings, const std::vector<std::string>& serials, double now);
// Clears the handover; switches nothing back on. Saves nothing.
void take_back(config::Settings& settings);
// While true, the scheduler, mowing direction and smart no-go zones stop acting here.
bool handed_over(const config::Settings& settings);
// handedOver, handedOverAt (0 when never) and handedOverSerials (robot names where known).
Json handover(const config::Settings& settings);

struct MoveOptions {
  std::string base_url = "";  // empty: ANYWHERE_URL; a trailing "/" is dropped
  // Saves the live record; default: its own save. Throws when the file cannot be written.
  std::function<void()> save = nullptr;
  Clock* clock = nullptr;    // default system_clock()
  std::string ca_file = "";  // trusted roots for the hosted edition; empty: the system's
  double save_retry_s = SAVE_RETRY_S;
  std::size_t part_bytes = movebundle::PART_BYTES;  // tests cut smaller parts
};

class Move {
 public:
  Move(storage::RecordStore& storage, config::LiveSettings& settings, MoveOptions options = {});
  ~Move();
  Move(const Move&) = delete;
  Move& operator=(const Move&) = delete;

  // The state map plus `running` (a move is under way).
  Json state() const;
  // What a move would carry: counts, serials, summary, programs, days. Store failures pass.
  Json preview();
  // {"started": true}, or {"error": ALREADY_RUNNING} or, while the hosted edition's address is
  // still a placeholder, {"error": NOT_IN_THIS_BUILD}, changing nothing. The move runs on the
  // thread "corvale-move": the bundle goes up in gzip parts over HTTPS, a part that does not
  // get through is tried again, and a move started again resumes where the hosted edition says.
  Json start(const std::string& code);
  // Clears the handover and saves: {"handed_over": false}. A failed save passes to the caller.
  Json take_back();

 private:
  class Exchange;
  void run(std::string code, std::stop_token stop);
  void move(const std::string& code, std::stop_token stop);
  void send_part(Exchange& exchange, std::int64_t index, const std::string& gzip, std::stop_token stop);
  void finish(Exchange& exchange, const std::vector<std::string>& serials);
  void save_stand_down();
  void keep_saving(std::stop_token stop);
  void update(const std::function<void(Json&)>& change);
  Clock& clock() const { return *clock_; }

  storage::RecordStore& storage_;
  config::LiveSettings& settings_;
  std::string base_url_;
  std::function<void()> save_;
  Clock* clock_;
  double save_retry_s_;
  std::size_t part_bytes_;
  http_client::Client http_;

  mutable std::mutex mutex_;  // guards state_ and thread_
  Json state_;
  std::atomic<bool> running_{false};
  std::atomic<bool> unsaved_{false};  // a stand-down holds in memory that the file lacks
  std::jthread thread_;
};

}  // namespace corvale::moveto
