/*
 * Holds a sleep inhibitor for as long as policy and power supply allow it. start() runs keep() on
 * a worker thread, which calls tick_once() at intervals; each tick asks decide() and acquires or
 * releases the backend only when the answer differs from held_. ChildBackend ties the lock to the
 * life of a child process, so losing the child means losing the lock. Other threads see the result
 * through two atomics and a reason text under its own mutex.
 */
#include "app/host/wakelock.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/base/log.h"
#include "app/base/unicode.h"

namespace corvale::wakelock {
namespace {

namespace fs = std::filesystem;

auto logger() { return log::named<"wakelock">(); }

// None means the file could not be opened or read; an empty file gives "". Trimming matters
// because the power-supply files end in a newline, which would spoil the exact comparisons in
// on_mains_linux().
std::optional<std::string> stripped_file(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return unicode::trim(text);
}

}  // namespace

ChildBackend::ChildBackend(std::string name, Command command, bool supported, double settle_s)
    : name_(std::move(name)), command_(std::move(command)), supported_(supported), settle_s_(settle_s) {}

ChildBackend::~ChildBackend() { release(); }

bool ChildBackend::acquire() {
  if (holding()) return true;
  // A child left here has already ended, so it is dropped before a new one starts.
  child_.reset();
  try {
    child_ =
        std::make_unique<subprocess::Child>(command_, subprocess::StartOptions{.output = subprocess::Output::Discard});
  } catch (const std::exception& failure) {
    logger()->error("could not start {}: {}", name_, failure.what());
    return false;
  }
  // An inhibitor the system refuses exits at once; it must not count as a lock.
  const auto settle_end = std::chrono::steady_clock::now() + std::chrono::duration<double>(settle_s_);
  // Looks every 10 ms, about 30 times in the default 0.3 s, so a refusal is noticed early. With a
  // settle time of 0 only the final check decides.
  while (std::chrono::steady_clock::now() < settle_end) {
    if (!holding()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return holding();
}

// An empty poll() result means the child has no exit status yet and is still running.
bool ChildBackend::holding() { return child_ != nullptr && !child_->poll().has_value(); }

void ChildBackend::release() {
  if (!child_) return;
  if (holding()) {
    child_->send(SIGTERM);
    // A timeout in wait() arrives as an exception. It is caught so that the child is still dropped
    // below and release() can be called from the destructor.
    try {
      child_->wait(RELEASE_WAIT_S);
    } catch (const std::exception& failure) {
      logger()->warn("{} did not end when asked: {}", name_, failure.what());  // killed by wait
    }
  }
  child_.reset();
}

Command inhibit_command() {
  // "sleep infinity" does not end by itself, so the inhibitor lasts until release() ends it.
  return {"systemd-inhibit", "--what=sleep", "--who=Corvale", "--why=Recording robot telemetry",
          "--mode=block",    "sleep",        "infinity"};
}

Command caffeinate_command(long pid) { return {"/usr/bin/caffeinate", "-s", "-w", std::to_string(pid)}; }

std::unique_ptr<Backend> systemd_inhibit() {
  return std::make_unique<ChildBackend>("systemd-inhibit", inhibit_command(),
                                        subprocess::find_program("systemd-inhibit").has_value());
}

std::unique_ptr<Backend> make_backend(config::Platform platform) {
  switch (platform) {
    case config::Platform::Linux:
      return systemd_inhibit();
    case config::Platform::MacOS:
#ifdef __APPLE__
      return std::make_unique<ChildBackend>("caffeinate", caffeinate_command(getpid()),
                                            fs::exists("/usr/bin/caffeinate"));
#else
      break;
#endif
    case config::Platform::Windows:  // the execution-state backend is in the Windows build
    case config::Platform::OtherUnix:
      break;
  }
  // The result is never null: the base backend reports itself unsupported, and decide() then
  // refuses before acquire() is tried.
  return std::make_unique<Backend>();
}

std::optional<bool> mains_from_ac_line(int ac_line_status) {
  if (ac_line_status == AC_ONLINE) return true;
  if (ac_line_status == AC_OFFLINE) return false;
  return std::nullopt;
}

std::optional<bool> on_mains_linux(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder, error)) entries.push_back(entry.path());
  if (error) return std::nullopt;
  std::sort(entries.begin(), entries.end());
  bool read_one = false;
  for (const fs::path& entry : entries) {
    // Batteries and entries whose type cannot be read are both passed over here, as an empty
    // optional also differs from "Mains".
    if (stripped_file(entry / "type") != "Mains") continue;
    std::optional<std::string> online = stripped_file(entry / "online");
    if (!online) continue;
    // One online supply is enough: readings of 0 and 1 give true, a single 0 gives false, and a
    // machine listing only a battery gives none.
    if (*online == "1") return true;
    read_one = true;
  }
  // A machine that lists no mains supply has no battery either.
  if (read_one) return false;
  return std::nullopt;
}

std::optional<bool> on_mains(config::Platform platform, const fs::path& folder) {
  if (platform == config::Platform::Linux) return on_mains_linux(folder);
  return std::nullopt;
}

WakeLock::WakeLock(std::function<bool()> is_wanted, std::unique_ptr<Backend> backend,
                   std::function<std::optional<bool>()> mains, Clock& clock, double tick_s)
    : is_wanted_(std::move(is_wanted)),
      backend_(std::move(backend)),
      mains_(std::move(mains)),
      clock_(clock),
      tick_s_(tick_s) {}

WakeLock::~WakeLock() {
  // stop() takes thread_mutex_ itself, so it must run before the lock below. It may also give up
  // after its timeout, which is why the worker is still replaced afterwards.
  stop();
  std::lock_guard lock(thread_mutex_);
  keeper_ = Worker();  // joined before the backend goes
}

void WakeLock::start() {
  std::lock_guard lock(thread_mutex_);
  if (keeper_.alive()) return;
  // Set before the thread exists, because keep() clears it as its last act; setting it afterwards
  // could overwrite that and show a finished keeper as running.
  running_ = true;
  keeper_ = Worker("wakelock", [this](std::stop_token stop) { keep(stop); });
}

void WakeLock::stop(double timeout) {
  std::lock_guard lock(thread_mutex_);
  if (!keeper_.started()) return;
  keeper_.request_stop();
  // The wait is bounded, so the keeper may still be finishing when this returns, and a start() in
  // that time does nothing.
  keeper_.wait_done(timeout);
}

Json WakeLock::state() const {
  return {{"supported", backend_->supported()},
          {"backend", backend_->name()},
          {"held", held_.load()},
          {"reason", reason()},
          {"running", running_.load()}};
}

void WakeLock::set_reason(std::string_view reason) {
  std::lock_guard lock(reason_mutex_);
  reason_ = reason;
}

std::string WakeLock::reason() const {
  std::lock_guard lock(reason_mutex_);
  return reason_;
}

std::pair<bool, std::string> WakeLock::decide() {
  if (!backend_->supported()) return {false, "this computer cannot be asked to stay awake"};
  bool wanted = false;
  try {
    wanted = is_wanted_();
  } catch (const std::exception& failure) {
    logger()->error("wake-lock policy check failed: {}", failure.what());
    // A policy that cannot be read counts as not wanted, so a lock already held is released on
    // this tick.
    return {false, "could not read the setting"};
  }
  if (!wanted) return {false, "not recording, or switched off"};
  // Compares an optional with false, so only a definite "on battery" refuses. An unknown supply is
  // not equal to false and lets the lock be taken.
  if (mains_() == false) return {false, "on battery power"};
  return {true, "recording"};
}

void WakeLock::tick_once() {
  // An inhibitor that died (logind restarted, the block withdrawn) no longer holds anything.
  if (held_ && !backend_->holding()) {
    backend_->release();
    held_ = false;
    set_reason(REFUSED);
    logger()->warn("the wake lock ended by itself");
    // Ends the tick without trying again. With held_ now false, the next tick decides afresh and
    // may acquire a new lock.
    return;
  }
  auto [hold, reason] = decide();
  // Set even when nothing changes, so the status follows the policy; a failed acquire() below
  // replaces it with the refusal.
  set_reason(reason);
  if (hold && !held_) {
    if (backend_->acquire()) {
      held_ = true;
      logger()->info("holding the computer awake ({})", backend_->name());
    } else {
      set_reason(REFUSED);
    }
  } else if (!hold && held_) {
    backend_->release();
    held_ = false;
    logger()->info("released the wake lock: {}", reason);
  }
}

void WakeLock::keep(std::stop_token stop) {
  const double started = clock_.monotonic();
  while (true) {
    tick_once();
    // A refusal right after start is retried every 5 s during the first 60 s, then at the normal
    // tick. Once the lock is held, the normal tick applies at once.
    const bool warming_up = !held_ && clock_.monotonic() - started < WARM_UP_S;
    if (!clock_.sleep_for(warming_up ? WARM_UP_RETRY_S : tick_s_, stop)) break;
  }
  // Released on this thread, so that stop() need not touch the backend while a tick may be using
  // it.
  if (held_) {
    backend_->release();
    held_ = false;
    set_reason(STOPPED);
  }
  // Cleared last, so a false value after a run means the lock has already been let go.
  running_ = false;
}

}  // namespace corvale::wakelock
