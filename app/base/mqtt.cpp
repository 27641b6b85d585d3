/*
 * Keeps an MQTT session going from a single thread: run() repeats run_attempt(), which builds a
 * library handle, swaps it in through install(), connects and then drives mosquitto_loop(). The
 * library's callbacks arrive through static trampolines, update attempt_ and reach the owner's
 * handlers by way of call_handler(). Callers' threads use the handle under a shared handle_mutex_,
 * and results travel back to those waiting through state_mutex_ and acks_mutex_ with their
 * condition variables. disconnect() requests a stop and wakes the loop, after which
 * close_session() ends the session.
 */
#include "app/base/mqtt.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include <mosquitto.h>

#include "app/base/log.h"
#include "app/base/num_text.h"

namespace corvale::mqtt {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int LOOP_WAIT_MS = 100;  // how long one loop pass waits for the socket
constexpr int FLUSH_PASSES = 10;   // loop passes allowed to send DISCONNECT at the end
constexpr auto SPIN_GUARD = std::chrono::milliseconds(5);

void init_library() {
  // A function-local static is initialised exactly once, even when several threads build their
  // first client together.
  static const int once = [] {
    mosquitto_lib_init();
    return 0;
  }();
  (void)once;
}

// libmosquitto makes its process-wide TLS state on the first TLS connect, without a lock: two
// clients connecting for the first time at once (a recorder and the control link) each made
// it, and one copy was lost. TLS connects take turns until one has made it.
int connect_async(mosquitto* handle, const Options& options) {
  static std::mutex first_tls_connect;
  static std::atomic<bool> tls_made{false};
  if (!options.tls || tls_made.load()) {
    return mosquitto_connect_async(handle, options.host.c_str(), options.port, options.keepalive);
  }
  std::lock_guard turn(first_tls_connect);
  const int rc = mosquitto_connect_async(handle, options.host.c_str(), options.port, options.keepalive);
  // Set only on success: after a failed connect the state may still be unmade, so the next TLS
  // client must take its turn too.
  if (rc == MOSQ_ERR_SUCCESS) tls_made.store(true);
  return rc;
}

// A negative timeout becomes zero, so a wait checks its condition once and returns.
std::chrono::duration<double> seconds(double s) { return std::chrono::duration<double>(std::max(0.0, s)); }

// A connecting socket the peer refused or reset reports a hang-up before the library
// notices (with TLS it never does and would spin until the keep-alive ends it).
std::optional<std::string> hung_up(mosquitto* handle) {
  int fd = mosquitto_socket(handle);
  if (fd < 0) return std::nullopt;
  pollfd entry{fd, POLLIN, 0};
  // The zero timeout looks at the socket without waiting. POLLHUP and POLLERR are reported
  // although only POLLIN was asked for.
  if (::poll(&entry, 1, 0) <= 0 || (entry.revents & (POLLHUP | POLLERR)) == 0) return std::nullopt;
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
  return error != 0 ? std::strerror(error) : std::strerror(ECONNREFUSED);
}

// The library's code as text; TLS failures carry the library's last error line.
std::string describe(int code, int error_number, const std::string& library_error) {
  std::string text;
  if (code == MOSQ_ERR_ERRNO) {
    text = std::strerror(error_number);
  } else if (code == MOSQ_ERR_KEEPALIVE) {
    text = "no answer from the broker within the keep-alive";
  } else {
    text = mosquitto_strerror(code);
  }
  if ((code == MOSQ_ERR_TLS || code == MOSQ_ERR_TLS_HANDSHAKE) && !library_error.empty()) {
    text += " (" + library_error + ")";
  }
  return text;
}

}  // namespace

bool topic_matches(std::string_view filter, std::string_view topic) {
  bool result = false;
  // The library takes null-terminated strings, which a string_view does not promise, hence the
  // copies. An error from the library counts as no match.
  std::string f(filter), t(topic);
  return mosquitto_topic_matches_sub(f.c_str(), t.c_str(), &result) == MOSQ_ERR_SUCCESS && result;
}

// login_ is copied from options_, not from the moved-from parameter, so options_ must stay
// declared before it.
Client::Client(Options options, Handlers handlers, Clock& clock)
    : options_(std::move(options)), handlers_(std::move(handlers)), clock_(clock), login_(options_.login) {
  init_library();
}

Client::~Client() {
  // The thread must be joined before the handle is destroyed, since its loop works on that handle.
  disconnect();
  if (handle_ != nullptr) mosquitto_destroy(handle_);
}

void Client::start() {
  // started_ is never reset, so a disconnected client cannot be started again. The exchange lets
  // just one of several simultaneous callers through.
  if (started_.exchange(true)) throw std::logic_error("an MQTT client is started once");
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void Client::connect(double timeout) {
  // The outcome comes from the network thread, so waiting for it there would block until the
  // timeout.
  if (on_network_thread()) throw std::logic_error("connect() called from an MQTT handler");
  start();
  std::optional<ConnectResult> outcome;
  {
    std::unique_lock lock(state_mutex_);
    state_changed_.wait_for(lock, seconds(timeout), [&] { return first_outcome_.has_value(); });
    outcome = first_outcome_;
  }
  if (outcome && outcome->accepted) return;
  // Without this the thread would go on retrying after the caller has been told of the failure.
  disconnect();
  throw MqttError(outcome ? outcome->reason : "no answer within " + num_text::general(timeout) + " s");
}

bool Client::wait_connected(double timeout) const {
  std::unique_lock lock(state_mutex_);
  return state_changed_.wait_for(lock, seconds(timeout), [&] { return connected_.load(); });
}

int Client::subscribe(std::string_view filter, int qos) {
  // The shared lock keeps install() from swapping and destroying the handle during the call, while
  // other callers may use it at the same time.
  std::shared_lock lock(handle_mutex_);
  if (handle_ == nullptr || !connected_) throw MqttError("not connected to " + options_.host);
  int mid = 0;
  std::string text(filter);
  int rc = mosquitto_subscribe(handle_, &mid, text.c_str(), qos);
  if (rc != MOSQ_ERR_SUCCESS) throw MqttError("could not subscribe to " + text + ": " + describe(rc, errno, {}));
  return mid;
}

void Client::subscribe_and_wait(std::string_view filter, double timeout, int qos) {
  if (on_network_thread()) throw std::logic_error("subscribe_and_wait() called from an MQTT handler");
  // The lock is held across the send so that an acknowledgement arriving at once still
  // finds its waiter; the network thread takes it only inside the SUBACK callback.
  std::unique_lock lock(acks_mutex_);
  // Message ids are counted per handle, so the generation is part of the key: the same id on a
  // later connection cannot answer this waiter. acks_mutex_ is taken before handle_mutex_ here,
  // and no other code may nest them the other way round.
  unsigned generation;
  {
    std::shared_lock handle_lock(handle_mutex_);
    generation = generation_;
  }
  auto key = std::make_pair(generation, subscribe(filter, qos));
  // An empty entry marks a waiter; handle_subscribed() fills in existing entries and ignores ids
  // nobody waits for.
  awaited_[key] = std::nullopt;
  bool answered = acks_changed_.wait_for(lock, seconds(timeout), [&] { return awaited_[key].has_value(); });
  bool granted = answered && *awaited_[key];
  // Erased before either throw, so a late acknowledgement finds no entry and failed calls leave
  // nothing in the map.
  awaited_.erase(key);
  if (!answered) {
    throw MqttError("no acknowledgement of the subscription to " + std::string(filter) + " within " +
                    num_text::general(timeout) + " s");
  }
  if (!granted) throw MqttError("the broker refused the subscription to " + std::string(filter));
}

void Client::unsubscribe(std::string_view filter) {
  std::shared_lock lock(handle_mutex_);
  if (handle_ == nullptr || !connected_) throw MqttError("not connected to " + options_.host);
  std::string text(filter);
  int rc = mosquitto_unsubscribe(handle_, nullptr, text.c_str());
  if (rc != MOSQ_ERR_SUCCESS) throw MqttError("could not unsubscribe from " + text + ": " + describe(rc, errno, {}));
}

void Client::publish(std::string_view topic, std::string_view payload, int qos, bool retain) {
  std::shared_lock lock(handle_mutex_);
  if (handle_ == nullptr || !connected_) throw MqttError("not connected to " + options_.host);
  std::string text(topic);
  // The payload goes with its length, so zero bytes inside it are kept. Success means the library
  // took the message, not that the broker has it.
  int rc =
      mosquitto_publish(handle_, nullptr, text.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
  if (rc != MOSQ_ERR_SUCCESS) throw MqttError("could not publish on " + text + ": " + describe(rc, errno, {}));
}

void Client::disconnect() {
  if (!thread_.joinable()) return;
  // The stop comes before the wake-up, so run_attempt() reads an error from the loop as a
  // requested end and not as a lost session, and run() does not retry.
  thread_.request_stop();
  {
    // Wakes the network thread out of its wait on the socket.
    std::shared_lock lock(handle_mutex_);
    if (handle_ != nullptr) mosquitto_disconnect(handle_);
  }
  // A thread cannot join itself. Once the handler returns the loop sees the stop, and a later
  // disconnect() from another thread does the join.
  if (on_network_thread()) return;
  thread_.join();
  set_connected(false);
}

bool Client::on_network_thread() const { return thread_id_.load() == std::this_thread::get_id(); }

void Client::run(std::stop_token stop) {
  thread_id_ = std::this_thread::get_id();
  // Linux rejects a name longer than 15 characters instead of cutting it, so an uncut one would
  // not be set at all.
  pthread_setname_np(pthread_self(), options_.thread_name.substr(0, 15).c_str());
  double delay = options_.retry_initial;
  bool first = true;
  while (!stop.stop_requested()) {
    if (!first && handlers_.refresh_login) {
      call_handler("refresh_login", [&] {
        if (auto fresh = handlers_.refresh_login()) login_ = std::move(fresh);
      });
    }
    bool was_up = run_attempt(stop);
    first = false;
    if (stop.stop_requested()) break;
    if (was_up) delay = options_.retry_initial;
    if (!clock_.sleep_for(delay, stop)) break;
    // With the defaults the waits are 1, 2, 4, 8, 16, 32 and then 60 seconds, as 64 is cut to
    // retry_max. An accepted session brings the next wait back to 1.
    delay = std::min(delay * 2, options_.retry_max);
  }
}

// One connection: connect, then serve the socket until it ends. True when the broker
// accepted it (so the next retry starts from the shortest delay).
bool Client::run_attempt(std::stop_token stop) {
  mosquitto* handle = new_handle();
  if (handle == nullptr) return false;
  // Installed before connecting so that disconnect() can reach this handle from another thread.
  // The previous handle lives until this point.
  install(handle);
  // Cleared so that an old value cannot pass for this connect's error, and copied right after the
  // call before anything else can change it.
  errno = 0;
  int rc = connect_async(handle, options_);
  int connect_errno = errno;
  if (rc != MOSQ_ERR_SUCCESS) {
    fail_attempt(rc, describe(rc, connect_errno, attempt_.library_error));
    return false;
  }
  // Checked between loop passes and only until the broker accepts, so a limit of 10 s may be
  // noticed about one LOOP_WAIT_MS late, near 10.1 s.
  auto deadline = SteadyClock::now() + seconds(options_.connect_timeout);
  while (!stop.stop_requested()) {
    if (attempt_.refused) return false;  // already reported by handle_connack
    if (!attempt_.accepted) {
      if (auto refused = hung_up(handle)) {
        fail_attempt(MOSQ_ERR_ERRNO, *refused);
        return false;
      }
      if (SteadyClock::now() > deadline) {
        fail_attempt(MOSQ_ERR_TIMEOUT, "timed out after " + num_text::general(options_.connect_timeout) + " s");
        return false;
      }
    }
    auto began = SteadyClock::now();
    // The connect, subscribe and message callbacks run inside this call on this thread, so the
    // accepted and refused flags need no lock and are up to date when it returns.
    rc = mosquitto_loop(handle, LOOP_WAIT_MS, 1);
    int loop_errno = errno;
    if (rc != MOSQ_ERR_SUCCESS && !stop.stop_requested()) {
      if (attempt_.accepted) {
        set_connected(false);
        std::string reason = describe(rc, loop_errno, attempt_.library_error);
        call_handler("on_disconnect", [&] {
          if (handlers_.on_disconnect) handlers_.on_disconnect(rc, reason);
        });
      } else if (!attempt_.refused) {
        // A refusal was already reported from handle_connack() and must not reach on_connect
        // twice.
        fail_attempt(rc, describe(rc, loop_errno, attempt_.library_error));
      }
      return attempt_.accepted;
    }
    // While TLS is being negotiated the library may return at once; do not spin.
    if (!attempt_.accepted && SteadyClock::now() - began < std::chrono::milliseconds(1)) {
      std::this_thread::sleep_for(SPIN_GUARD);
    }
  }
  close_session(handle);
  return attempt_.accepted;
}

mosquitto* Client::new_handle() {
  // Reset first, or the flags and error text of the last attempt would be read as those of this
  // one.
  attempt_ = Attempt{};
  // With a null id the library makes one up, which it allows only for a clean session (the true
  // argument). The last argument comes back to the trampolines as self.
  mosquitto* handle = mosquitto_new(options_.client_id.empty() ? nullptr : options_.client_id.c_str(), true, this);
  if (handle == nullptr) {
    fail_attempt(MOSQ_ERR_NOMEM, "the MQTT library could not make a client");
    return nullptr;
  }
  mosquitto_threaded_set(handle, true);
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(handle, connect_trampoline);
  mosquitto_subscribe_callback_set(handle, subscribe_trampoline);
  mosquitto_message_callback_set(handle, message_trampoline);
  mosquitto_log_callback_set(handle, log_trampoline);
  // Each step below runs only while rc is still success, so the first failure is the one reported.
  int rc = MOSQ_ERR_SUCCESS;
  if (login_) rc = mosquitto_username_pw_set(handle, login_->username.c_str(), login_->password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && options_.will) {
    const Will& will = *options_.will;
    rc = mosquitto_will_set(handle, will.topic.c_str(), static_cast<int>(will.payload.size()), will.payload.data(),
                            will.qos, will.retain);
  }
  if (rc == MOSQ_ERR_SUCCESS && options_.tls) {
    const Tls& tls = *options_.tls;
    auto optional_path = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
    if (tls.ca_file.empty()) {
      rc = mosquitto_int_option(handle, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      rc = mosquitto_tls_set(handle, tls.ca_file.c_str(), nullptr, optional_path(tls.cert_file),
                             optional_path(tls.key_file), nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(handle, tls.insecure);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    fail_attempt(rc, describe(rc, errno, attempt_.library_error));
    // Not installed yet, so it must be freed here; handle_ still holds the previous handle, if
    // there was one.
    mosquitto_destroy(handle);
    return nullptr;
  }
  return handle;
}

void Client::install(mosquitto* handle) {
  mosquitto* old = nullptr;
  {
    // The exclusive lock waits for callers still inside a library call on the old handle. After
    // the swap none can reach it, so it is destroyed outside the lock. The generation must change
    // together with the handle.
    std::unique_lock lock(handle_mutex_);
    old = std::exchange(handle_, handle);
    ++generation_;
  }
  if (old != nullptr) mosquitto_destroy(old);
}

// At stop: sends DISCONNECT and lets the loop write it before the thread ends.
void Client::close_session(mosquitto* handle) {
  // disconnect() may have run before this handle was installed, so the request is made again here.
  mosquitto_disconnect(handle);
  // At most 10 passes of 20 ms, about 200 ms of waiting, and fewer once the socket is closed.
  for (int pass = 0; pass < FLUSH_PASSES && mosquitto_socket(handle) >= 0; ++pass) {
    if (mosquitto_loop(handle, LOOP_WAIT_MS / 5, 1) != MOSQ_ERR_SUCCESS) break;
  }
  if (!attempt_.accepted) return;
  set_connected(false);
  call_handler("on_disconnect", [&] {
    if (handlers_.on_disconnect) handlers_.on_disconnect(0, "disconnected");
  });
}

void Client::fail_attempt(int code, const std::string& reason) {
  set_connected(false);
  ConnectResult result{false, code, reason};
  // Recorded before the handler runs, so a thread in connect() need not wait for on_connect to
  // finish.
  record_first_outcome(result);
  call_handler("on_connect", [&] {
    if (handlers_.on_connect) handlers_.on_connect(result);
  });
}

void Client::set_connected(bool up) {
  {
    std::lock_guard lock(state_mutex_);
    // Changed under the lock although it is atomic: a waiter that has just tested it but is not
    // yet asleep would otherwise miss the notification.
    connected_ = up;
  }
  state_changed_.notify_all();
}

void Client::record_first_outcome(const ConnectResult& result) {
  {
    std::lock_guard lock(state_mutex_);
    // Later outcomes are dropped, because connect() reports on the first attempt alone.
    if (!first_outcome_) first_outcome_ = result;
  }
  state_changed_.notify_all();
}

// An exception must not travel through the C library's frames, nor leave run(), where it would end
// the process.
template <typename Call>
void Client::call_handler(const char* what, Call&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    log::get("mqtt")->error("{} handler of {}:{} failed: {}", what, options_.host, options_.port, e.what());
  } catch (...) {
    log::get("mqtt")->error("{} handler of {}:{} failed", what, options_.host, options_.port);
  }
}

void Client::handle_connack(int code) {
  if (code != 0) {
    attempt_.refused = true;
    fail_attempt(code, mosquitto_connack_string(code));
    return;
  }
  attempt_.accepted = true;
  // Must come before on_connect, since subscribe() and publish() throw while connected_ is false
  // and the handler is where they are first called.
  set_connected(true);
  ConnectResult result{true, 0, mosquitto_connack_string(0)};
  record_first_outcome(result);
  call_handler("on_connect", [&] {
    if (handlers_.on_connect) handlers_.on_connect(result);
  });
}

void Client::handle_subscribed(int mid, bool granted) {
  {
    std::lock_guard lock(acks_mutex_);
    // generation_ is read without handle_mutex_ because this thread is the only one that writes
    // it.
    auto found = awaited_.find({generation_, mid});
    if (found != awaited_.end()) found->second = granted;
  }
  acks_changed_.notify_all();
  call_handler("on_subscribe", [&] {
    if (handlers_.on_subscribe) handlers_.on_subscribe(mid, granted);
  });
}

void Client::handle_message(const mosquitto_message* message) {
  if (!handlers_.on_message) return;
  // The library frees the message after the callback, so topic and payload are copied. An empty
  // payload becomes an empty string, never a null pointer.
  std::string topic(message->topic);
  auto payload = message->payloadlen > 0
                     ? std::make_shared<const std::string>(static_cast<const char*>(message->payload),
                                                           static_cast<std::size_t>(message->payloadlen))
                     : std::make_shared<const std::string>();
  call_handler("on_message", [&] { handlers_.on_message(topic, payload); });
}

void Client::handle_log(int level, const char* text) {
  // The level is a bit mask. A later error line replaces an earlier one, and describe() adds it to
  // TLS failures.
  if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) attempt_.library_error = text;
}

void Client::connect_trampoline(mosquitto*, void* self, int code) { static_cast<Client*>(self)->handle_connack(code); }

// subscribe() sends one filter at a time, so the first granted entry is the whole answer.
void Client::subscribe_trampoline(mosquitto*, void* self, int mid, int count, const int* granted) {
  // 0x80 in a SUBACK is the broker's refusal of that filter.
  bool ok = count > 0 && granted != nullptr && granted[0] != 0x80;
  static_cast<Client*>(self)->handle_subscribed(mid, ok);
}

void Client::message_trampoline(mosquitto*, void* self, const mosquitto_message* message) {
  static_cast<Client*>(self)->handle_message(message);
}

void Client::log_trampoline(mosquitto*, void* self, int level, const char* text) {
  static_cast<Client*>(self)->handle_log(level, text);
}

}  // namespace corvale::mqtt
