/*
 * Runs one Recorder at a time on its own thread, beside side loops that ask the robot for readings
 * and add them to the same session. start() builds the transport, waits for the session, then
 * installs the recording as current_ and starts the loops. stop() and close() pass it to
 * retire_locked(), which keeps threads that are still ending in stale_ and retired_.
 * control_mutex_ puts starts and stops in line and is taken before mutex_, which guards the state
 * that readers such as status() see. The side loops take transport and session together from
 * live().
 */
#include "app/recording/recorder_service.h"

#include <chrono>
#include <thread>

#include "app/base/errors.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/protocol.h"

namespace corvale::recorder_service {
Json Health::to_json() const {
  Json seconds = seconds_since_message ? Json(num_text::round_half_even(*seconds_since_message, 1)) : Json();
  return {{"connected", connected},
          {"state", state},
          {"secondsSinceMessage", seconds},
          {"host", host ? Json(*host) : Json()}};
}

RecorderService::RecorderService(storage::RecordStore& storage, TransportFactory factory, ServiceOptions options,
                                 Clock& clock)
    : storage_(storage), options_(std::move(options)), clock_(clock), factory_(std::move(factory)) {}

RecorderService::~RecorderService() { close(); }

// ---- Start and stop ----

bool RecorderService::start(const std::optional<std::string>& note) {
  // Held to the end of start, over both waits, so a stop or close from another thread queues
  // behind it. mutex_ is taken in short stretches instead, which lets status() answer meanwhile.
  std::lock_guard control(control_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (running_locked()) return false;
    if (current_) retire_locked();  // a recording that ended by itself
  }
  if (!previous_has_stopped()) return false;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the transport is built, so an error found afterwards belongs to this attempt.
    last_error_.reset();
    last_error_kind_.reset();
  }
  std::shared_ptr<transport::Transport> transport = build_transport();
  if (!transport) return false;
  // Set before the recorder starts the transport, so with the saver on the recording begins with
  // the stream off.
  if (auto* stream = dynamic_cast<transport::StreamSwitch*>(transport.get())) stream->set_stream(!saver_on());

  recorder::RecorderOptions recorder_options;
  recorder_options.serial = options_.serial;
  recorder_options.note = note;
  recorder_options.idle_interval_s = options_.idle_interval_s;
  Recording recording;
  recording.recorder = std::make_shared<recorder::Recorder>(transport, storage_, recorder_options, clock_);
  recording.started_wall = clock_.wall();
  recording.started_monotonic = clock_.monotonic();
  // The thread holds its own share of the recorder, which therefore outlives current_ when the
  // thread is handed to stale_. The worker's stop token is ignored: the thread is ended through
  // Recorder::stop().
  recording.thread =
      Worker("recorder", [this, recorder = recording.recorder](std::stop_token) { run_recorder(recorder); });
  wait_for_session(recording);
  {
    std::lock_guard saver(saver_mutex_);
    // An absent time counts as due in saver_decision, so a new recording does not wait out the
    // periods of the last one.
    last_saver_reading_.reset();
    last_saver_progress_.reset();
  }
  std::optional<std::int64_t> session = recording.recorder->session_id();
  {
    std::lock_guard lock(mutex_);
    current_ = std::move(recording);
    start_side_threads_locked();
  }
  log::named<"recorder_service">()->info("recording started (session {})", session ? std::to_string(*session) : "None");
  return true;
}

// Two recorders must never write one robot: a recorder thread that outlived its stop is
// waited for here, and while it still runs nothing new starts.
bool RecorderService::previous_has_stopped() {
  Worker stale;
  {
    std::lock_guard lock(mutex_);
    // Moved out so the wait runs without mutex_, which the ending recorder thread may need in
    // keep_error. start holds control_mutex_, so nothing else touches stale_ in the meantime.
    stale = std::move(stale_);
  }
  if (!stale.started() || stale.wait_done(options_.restart_wait_s)) {
    stale.join();
    return true;
  }
  std::lock_guard lock(mutex_);
  stale_ = std::move(stale);
  last_error_ = "the last recording has not finished stopping yet";
  last_error_kind_ = "RecorderBusy";
  log::named<"recorder_service">()->warn("not starting: the last recording has not finished stopping yet");
  return false;
}

std::shared_ptr<transport::Transport> RecorderService::build_transport() {
  TransportFactory factory;
  {
    std::lock_guard lock(mutex_);
    // Copied here and called outside the lock, so a slow factory does not block the readers; a
    // factory set during the build counts from the next start.
    factory = factory_;
  }
  try {
    if (!factory) throw transport::TransportError("no way to reach the robot is set up");
    std::shared_ptr<transport::Transport> transport = factory();
    if (!transport) throw transport::TransportError("no way to reach the robot is set up");
    return transport;
  } catch (const std::exception& error) {
    keep_error(error);
    log::named<"recorder_service">()->error("could not build transport: {}", error.what());
    return nullptr;
  }
}

void RecorderService::run_recorder(const std::shared_ptr<recorder::Recorder>& recorder) {
  try {
    recorder->run();
  } catch (const std::exception& error) {
    keep_error(error);
    log::named<"recorder_service">()->error("recording stopped on error: {}", error.what());
  }
}

void RecorderService::wait_for_session(const Recording& recording) const {
  // A thread handshake, not a period: it waits in real time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(SESSION_WAIT_S);
  // Ends at the first of three: the session is open, the thread has ended (after a failed
  // start_session, say), or the wait has run out. start goes on in each case, so the session may
  // still be absent afterwards.
  while (!recording.recorder->session_id() && recording.thread.alive() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::duration<double>(SESSION_POLL_S));
  }
}

void RecorderService::start_side_threads_locked() {
  // The token comes from the recording's own stop source, so one request_stop reaches all its side
  // loops; the token a Worker passes in is not used.
  std::stop_token stop = current_->stop.get_token();
  auto side = [&](const char* name, void (RecorderService::*loop)(std::stop_token)) {
    current_->side.emplace_back(name, [this, loop, stop](std::stop_token) { (this->*loop)(stop); });
  };
  side("progress", &RecorderService::progress_loop);
  side("datasaver", &RecorderService::saver_loop);
  if (options_.snapshots) side("snapshots", &RecorderService::snapshot_loop);
}

bool RecorderService::stop(double timeout) {
  std::lock_guard control(control_mutex_);
  std::shared_ptr<recorder::Recorder> recorder;
  const Worker* thread = nullptr;
  {
    std::lock_guard lock(mutex_);
    // A recording that ended by itself gives false here and stays in current_, where status()
    // still reads its session and counts, until the next start or close retires it.
    if (!running_locked()) return false;
    recorder = current_->recorder;
    thread = &current_->thread;
    // Told before the wait below, so a side thread with a fetch under way drops the reading when
    // it comes back.
    current_->stop.request_stop();
  }
  recorder->stop();
  // current_ changes only under the control lock, which this thread holds.
  thread->wait_done(timeout);
  {
    std::lock_guard lock(mutex_);
    retire_locked();
  }
  log::named<"recorder_service">()->info("recording stopped");
  return true;
}

void RecorderService::retire_locked() {
  last_session_ = current_->recorder->session_id();
  current_->stop.request_stop();
  for (Worker& worker : current_->side) retired_.push_back(std::move(worker));
  // A thread still running is moved, not joined, so mutex_ is not held until it ends. stale_ is
  // free to take it, as start installs a recording only after previous_has_stopped() has emptied
  // it.
  if (current_->thread.alive()) {
    stale_ = std::move(current_->thread);
  } else {
    current_->thread.join();
  }
  current_.reset();
  // Side threads of earlier recordings end at their next wake; the finished ones go now.
  std::erase_if(retired_, [](Worker& worker) {
    if (worker.alive()) return false;
    worker.join();
    return true;
  });
}

void RecorderService::close() {
  // stop() takes control_mutex_ itself, and a std::mutex must not be locked twice by one thread,
  // so this call has to come before the lock.
  stop();
  std::lock_guard control(control_mutex_);
  Worker stale;
  std::vector<Worker> retired;
  {
    std::lock_guard lock(mutex_);
    // Still set when the recording ended by itself, as stop() then returned false and retired
    // nothing.
    if (current_) retire_locked();
    stale = std::move(stale_);
    retired = std::move(retired_);
    retired_.clear();
  }
  // Joined outside the lock: the threads take it on their way out.
  stale.join();
  for (Worker& worker : retired) worker.join();
}

void RecorderService::keep_error(const std::exception& error) {
  // Taken here, so callers must not hold mutex_; run_recorder and build_transport call this
  // unlocked.
  std::lock_guard lock(mutex_);
  last_error_ = error.what();
  last_error_kind_ = error_kind(error);  // as the sign-in check compares it
}

void RecorderService::set_transport_factory(TransportFactory factory) {
  std::lock_guard lock(mutex_);
  factory_ = std::move(factory);
}

// ---- Reading the state ----

bool RecorderService::running_locked() const { return current_ && current_->thread.alive(); }

bool RecorderService::running() const {
  std::lock_guard lock(mutex_);
  return running_locked();
}

bool RecorderService::sign_in_refused() const {
  std::lock_guard lock(mutex_);
  return !running_locked() && last_error_kind_ == "AuthenticationError";
}

std::shared_ptr<transport::Transport> RecorderService::transport() const {
  std::lock_guard lock(mutex_);
  return running_locked() ? current_->recorder->transport() : nullptr;
}

RecorderService::Live RecorderService::live() const {
  std::lock_guard lock(mutex_);
  if (!running_locked()) return {};
  return {current_->recorder->transport(), current_->recorder->session_id()};
}

Health RecorderService::health_locked() const {
  Health health;
  if (!running_locked()) return health;
  const transport::Transport& transport = *current_->recorder->transport();
  health.connected = transport.connected();
  health.seconds_since_message = transport.seconds_since_message();
  health.host = transport.host();
  bool heard = transport.last_message_at().has_value();
  auto silence = health.seconds_since_message;
  // Connected with nothing heard yet counts as recording, as does a last message younger than
  // QUIET_SECONDS. At exactly that age, or without a connection, the state is waiting if something
  // was heard before and searching if not.
  if (health.connected && (!heard || (silence && *silence < QUIET_SECONDS))) {
    health.state = STATE_RECORDING;
  } else {
    health.state = heard ? STATE_WAITING : STATE_SEARCHING;
  }
  return health;
}

Health RecorderService::health() const {
  std::lock_guard lock(mutex_);
  return health_locked();
}

double RecorderService::uptime() const {
  std::lock_guard lock(mutex_);
  return running_locked() ? clock_.monotonic() - current_->started_monotonic : 0.0;
}

Json RecorderService::status() const {
  // One lock over the whole answer keeps a start or stop from falling between its parts, hence the
  // _locked helpers. counts() takes the recorder's lock inside it, so code holding that one must
  // not ask for mutex_.
  std::lock_guard lock(mutex_);
  bool running = running_locked();
  Json status = health_locked().to_json();
  status["running"] = running;
  std::optional<std::int64_t> session = current_ ? current_->recorder->session_id() : last_session_;
  status["sessionId"] = session ? Json(*session) : Json();
  status["startedAt"] = running ? Json(current_->started_wall) : Json();
  status["elapsed"] = running ? clock_.monotonic() - current_->started_monotonic : 0.0;
  recorder::Counts counts = current_ ? current_->recorder->counts() : recorder::Counts{};
  status["messages"] = counts.total;
  status["byKind"] = Json::object();
  for (const auto& [kind, count] : counts.by_kind) status["byKind"][kind] = count;
  status["error"] = last_error_ ? Json(*last_error_) : Json();
  // Counted over the life of the service; a new start does not reset it.
  status["snapshots"] = snapshots_stored_.load();
  status["skippedIdle"] = current_ ? current_->recorder->skipped_idle() : 0;
  return status;
}

std::optional<std::string> RecorderService::rediscover() {
  if (!options_.serial || !options_.locate) return std::nullopt;
  log::named<"recorder_service">()->info("looking for {} at a new address", *options_.serial);
  std::optional<std::string> host;
  try {
    // Called without a lock, and nothing here changes: a found host takes effect through
    // set_transport_factory and the next start.
    host = options_.locate(*options_.serial);
  } catch (const std::exception& error) {
    log::named<"recorder_service">()->error("rediscovery failed: {}", error.what());
    return std::nullopt;
  }
  if (host) log::named<"recorder_service">()->info("found {} at {}", *options_.serial, *host);
  return host;
}

// ---- Side loops ----

bool RecorderService::saver_on() const {
  if (!options_.data_saver) return false;
  try {
    return options_.data_saver();
  } catch (const std::exception& error) {
    log::named<"recorder_service">()->debug("the data saver switch failed, so it counts as off: {}", error.what());
    return false;
  }
}

void RecorderService::progress_loop(std::stop_token stop) {
  // running() ends the loop when the recording ended by itself, since the stop token is not
  // triggered then until the recording is retired.
  while (clock_.sleep_for(PROGRESS_EVERY_S, stop) && running()) {
    // With the saver on, saver_loop fetches the progress at its own pace.
    if (saver_on()) continue;
    try {
      progress_pass(stop);
    } catch (const std::exception& error) {
      log::named<"recorder_service">()->error("progress loop failed: {}", error.what());
    }
  }
}

void RecorderService::snapshot_loop(std::stop_token stop) {
  if (!clock_.sleep_for(SNAPSHOT_FIRST_S, stop) || !running()) return;
  // The first reading is taken whatever the saver says; the later ones are skipped while it is on.
  snapshot_step(stop);
  while (clock_.sleep_for(SNAPSHOT_INTERVAL_S, stop) && running()) {
    if (!saver_on()) snapshot_step(stop);
  }
}

void RecorderService::snapshot_step(const std::stop_token& stop) {
  try {
    store_reading(stop, false);
  } catch (const std::exception& error) {
    log::named<"recorder_service">()->error("snapshot failed: {}", error.what());
  }
}

void RecorderService::saver_loop(std::stop_token stop) {
  while (clock_.sleep_for(SAVER_TICK_S, stop) && running()) {
    try {
      saver_decision(stop);
    } catch (const std::exception& error) {
      log::named<"recorder_service">()->error("data saver failed: {}", error.what());
    }
  }
}

void RecorderService::saver_decision(const std::stop_token& stop) {
  Live now = live();
  if (!now.transport) return;
  bool saver = saver_on();
  // Streaming while the saver is on, or not while it is off: switch. This also puts the
  // stream back as soon as the owner turns the saver off.
  auto* stream = dynamic_cast<transport::StreamSwitch*>(now.transport.get());
  if (stream && stream->streaming() == saver) stream->set_stream(!saver);
  if (!saver || !options_.serial) return;
  double at = clock_.wall();
  if (!robot_awake(storage_, options_.serial, at)) return;
  std::optional<JobPhase> phase = job_phase(storage_, options_.serial, at);
  double every = phase == JobPhase::working ? SAVER_WORKING_EVERY_S : SAVER_AWAKE_EVERY_S;
  auto due = [&](const std::optional<double>& last, double period) {
    std::lock_guard times(saver_mutex_);
    // A time not yet set is due at once. With a last time of 900 and a period of 120, 1000 is too
    // early and 1020 is due. The lock covers the comparison, not the fetch.
    return !last || at - *last >= period;
  };
  auto note = [&](std::optional<double>& last) {
    std::lock_guard times(saver_mutex_);
    last = at;
  };
  // The time is noted after a stored reading, so a failed or empty one is tried again at the next
  // tick instead of after a full period.
  if (due(last_saver_reading_, every) && store_reading(stop, false)) note(last_saver_reading_);
  if (phase && due(last_saver_progress_, SAVER_PROGRESS_EVERY_S) && store_reading(stop, true)) {
    note(last_saver_progress_);
  }
}

bool RecorderService::progress_once() { return progress_pass(std::stop_token()); }

bool RecorderService::progress_pass(const std::stop_token& stop) {
  Live now = live();
  // The cast also gives null for an absent transport, so this one test covers both a stopped
  // recording and a transport that takes no questions.
  if (!options_.serial || !now.session_id || !dynamic_cast<transport::RobotQuestions*>(now.transport.get())) {
    return false;
  }
  double at = clock_.wall();
  std::optional<JobPhase> phase = job_phase(storage_, options_.serial, at);
  if (!phase) return false;
  // Nothing is asked for that is already arriving.
  double fresh = phase == JobPhase::working ? PROGRESS_FRESH_S : PARKED_PROGRESS_FRESH_S;
  if (progress_fresh(storage_, options_.serial, at, fresh)) return false;
  return store_reading(stop, true);
}

bool RecorderService::store_reading(const std::stop_token& stop, bool progress) {
  if (!options_.serial) return false;
  const std::string& serial = *options_.serial;
  // Taken before the fetch, so the reading goes to the session it was asked for, and the shared
  // pointer keeps the transport alive if the recording is retired while the robot answers.
  Live now = live();
  auto* questions = dynamic_cast<transport::RobotQuestions*>(now.transport.get());
  if (!questions) return false;
  Json reading;
  try {
    reading = progress ? questions->fetch_plan_feedback(serial) : questions->fetch_device_msg(serial);
  } catch (const std::exception& error) {
    if (progress) {
      log::named<"recorder_service">()->warn("could not ask the robot for job progress: {}", error.what());
    } else {
      log::named<"recorder_service">()->warn("could not ask the robot for a status snapshot: {}", error.what());
    }
    return false;
  }
  if (!reading.is_object() || reading.empty()) return false;
  // A reading that came back after its recording stopped belongs to no session any more.
  if (!now.session_id || stop.stop_requested()) return false;
  std::string_view leaf = progress ? protocol::LEAF_PLAN_FEEDBACK : protocol::LEAF_DEVICE_MSG;
  // Goes straight to the store, past Recorder::on_message, so the idle throttle does not thin it
  // and the recorder's counts leave it out; the two counters below track these rows instead.
  storage_.add(transport::Message(protocol::device_topic(serial, leaf), clock_.wall(), std::move(reading)),
               *now.session_id);
  ++(progress ? progress_stored_ : snapshots_stored_);
  return true;
}

}  // namespace corvale::recorder_service
