// Keeping the computer awake while recording is wanted and it runs on mains power, by the
// platform's own means, and letting go when recording stops, the owner switches it off or
// the machine goes on battery. Best effort throughout: an unsupported platform, a missing
// program, a refused call or a policy that throws all end as "not held" with a reason, never
// an error that reaches the recorder. All backend calls happen on the keeper thread
// ("wakelock"), which re-decides every tick (every 5 s while warming up); start and stop are
// serialised, held() and state() are safe from any thread and may be one decision old.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/subprocess.h"
#include "app/base/worker.h"
#include "app/settings/config_paths.h"

namespace corvale::wakelock {

inline constexpr double TICK_S = 60.0;
inline constexpr double WARM_UP_S = 60.0;       // after start, an unheld lock is re-decided
inline constexpr double WARM_UP_RETRY_S = 5.0;  // this often
// How long a fresh inhibitor must keep running to count as held: one that the system
// refuses (no logind, no permission) exits well within it.
inline constexpr double SETTLE_S = 0.3;
inline constexpr double RELEASE_WAIT_S = 5.0;
inline constexpr std::uint32_t ES_CONTINUOUS = 0x80000000u;
inline constexpr std::uint32_t ES_SYSTEM_REQUIRED = 0x00000001u;
inline constexpr int AC_OFFLINE = 0;
inline constexpr int AC_ONLINE = 1;
inline constexpr int AC_UNKNOWN = 255;
inline constexpr std::string_view POWER_SUPPLY = "/sys/class/power_supply";

inline constexpr std::string_view NOT_STARTED = "not started";
inline constexpr std::string_view STOPPED = "stopped";
inline constexpr std::string_view REFUSED = "the operating system refused";

using Command = std::vector<std::string>;

// One platform's way of asking not to sleep. The base form cannot ask at all.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string name() const { return "none"; }
  virtual bool supported() const { return false; }
  virtual bool acquire() { return false; }
  virtual void release() {}
  // Whether a lock acquired is still in force.
  virtual bool holding() { return true; }
};

// A lock that lasts as long as a child process runs (systemd-inhibit, caffeinate).
class ChildBackend : public Backend {
 public:
  ChildBackend(std::string name, Command command, bool supported, double settle_s = SETTLE_S);
  ~ChildBackend() override;
  ChildBackend(const ChildBackend&) = delete;
  ChildBackend& operator=(const ChildBackend&) = delete;

  std::string name() const override { return name_; }
  bool supported() const override { return supported_; }
  // True while the child runs; else starts it and answers whether it is still running after
  // the settle time.
  bool acquire() override;
  // Ends the child: terminate, up to RELEASE_WAIT_S, then kill.
  void release() override;
  bool holding() override;

 private:
  std::string name_;
  Command command_;
  bool supported_;
  double settle_s_;
  std::unique_ptr<subprocess::Child> child_;
};

// `systemd-inhibit --what=sleep --who=Corvale --why=... --mode=block sleep infinity`: a veto,
// not a delay, held while its child command runs.
Command inhibit_command();
// `/usr/bin/caffeinate -s -w <pid>`: system sleep prevented on mains only, ending with `pid`.
Command caffeinate_command(long pid);
// The systemd-inhibit backend; supported when systemd-inhibit is on PATH.
std::unique_ptr<Backend> systemd_inhibit();
// This platform's backend; the base one where this build has none for it.
std::unique_ptr<Backend> make_backend(config::Platform platform = config::current_platform());

// The AC line status byte of Windows' power status: true online, false offline, else none.
std::optional<bool> mains_from_ac_line(int ac_line_status);
// Mains power from the power-supply folder: true when a "Mains" supply is online, false when
// some were read and none is, none when the folder or any mains entry is missing.
std::optional<bool> on_mains_linux(const std::filesystem::path& folder = POWER_SUPPLY);
// None on any platform this build cannot read (macOS enforces mains-only itself).
std::optional<bool> on_mains(config::Platform platform = config::current_platform(),
                             const std::filesystem::path& folder = POWER_SUPPLY);

class WakeLock {
 public:
  // `is_wanted` and `mains` are called on the keeper thread; the clock paces it and must
  // outlive the lock.
  WakeLock(std::function<bool()> is_wanted, std::unique_ptr<Backend> backend,
           std::function<std::optional<bool>()> mains, Clock& clock, double tick_s = TICK_S);
  ~WakeLock();
  WakeLock(const WakeLock&) = delete;
  WakeLock& operator=(const WakeLock&) = delete;

  void start();
  void stop(double timeout = 5.0);
  bool held() const { return held_; }
  // The `awake` record of /api/status: supported, backend, held, reason, running.
  Json state() const;
  // One decision cycle on the calling thread, without the keeper thread.
  void tick_once();

 private:
  std::pair<bool, std::string> decide();
  void keep(std::stop_token stop);
  void set_reason(std::string_view reason);
  std::string reason() const;

  std::function<bool()> is_wanted_;
  std::unique_ptr<Backend> backend_;
  std::function<std::optional<bool>()> mains_;
  Clock& clock_;
  double tick_s_;
  std::atomic<bool> held_ = false;
  std::atomic<bool> running_ = false;  // the keeper's body has not returned
  mutable std::mutex reason_mutex_;
  std::string reason_{NOT_STARTED};
  std::mutex thread_mutex_;  // start and stop
  Worker keeper_;
};

}  // namespace corvale::wakelock
