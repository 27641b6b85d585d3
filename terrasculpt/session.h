// The process's one path to the robot's map: at most one connected editor, reused while the
// account and robot asked for stay the same, and one lock under which every piece of work
// runs whole, so no two ever interleave on the robot. Work that fails on the link itself (a
// cloud client error: sign-in, network, broker, time-out) before it published any write runs
// once more on a fresh connection; past a write it never does, so the robot never takes a
// change twice. Every other failure is final. The lock is not re-entrant: work under call()
// must not call call() or reset() on its own thread. Safe from any thread.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "terrasculpt/cloud_link.h"
#include "terrasculpt/editor.h"
#include "terrasculpt/errors.h"

namespace terrasculpt {

// Builds and connects the editor of one key (email, password, serial; empty: the first robot).
using EditorMaker = std::function<std::unique_ptr<Editor>(const std::string& email, const std::string& password,
                                                          const std::string& serial)>;

// Terrasculptors on the cloud the links reach (default: the maker's), on the system clock.
EditorMaker terrasculptors(LinkFactory links = yarbo_links());

class Session {
 public:
  explicit Session(EditorMaker maker = terrasculptors());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs fn(Editor&) under the lock on the editor for this key and returns its result.
  // Missing credentials: TerrasculptError "Not signed in to a Yarbo account.", before the
  // lock. A link failure discards the editor; when the attempt had published no write, fn
  // runs once more on a new editor, whose failure reaches the caller. Any other failure, and
  // a link failure past a write, passes through as it is.
  template <typename Fn>
  std::invoke_result_t<Fn&, Editor&> call(std::string_view email, std::string_view password, std::string_view serial,
                                          Fn&& fn) {
    if (email.empty() || password.empty()) throw TerrasculptError("Not signed in to a Yarbo account.");
    std::lock_guard lock(mutex_);
    std::size_t writes_before = 0;
    try {
      Editor& editor = ensure(email, password, serial);
      writes_before = editor.writes_sent();
      return fn(editor);
    } catch (...) {
      if (!settle_failure(std::current_exception(), writes_before)) throw;
    }
    return fn(ensure(email, password, serial));
  }

  // Closes and forgets the editor; waits for a call under way.
  void reset();

  // The lock every call holds, for a stand-down that must wait for work on the robot.
  std::mutex& lock() { return mutex_; }

  // Replaces how editors are made (a stand-in cloud); the current editor is closed first.
  void set_maker(EditorMaker maker);

  // The cloud client's own failures (its errors, network, broker and time-outs): the link may
  // be broken. The editor's own words (the robot answered, or plainly did not) and a
  // caller's refusal or bad value would come out the same on a new connection.
  static bool is_link_failure(const std::exception_ptr& error);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;

  Editor& ensure(std::string_view email, std::string_view password, std::string_view serial);
  void discard();
  // After a failed first attempt: discards the editor on a link failure; true when the work
  // may run again (a link failure and no write published since `writes_before`).
  bool settle_failure(const std::exception_ptr& error, std::size_t writes_before);

  std::mutex mutex_;
  EditorMaker maker_;
  std::unique_ptr<Editor> editor_;  // with key_, set only together
  std::optional<Key> key_;
};

// The one session of the process.
extern Session SESSION;

}  // namespace terrasculpt
