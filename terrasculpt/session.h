// The process's one path to the robot's map: at most one connected editor, reused while the
// account and robot asked for stay the same, and one lock under which every piece of work
// runs whole, so no two ever interleave on the robot. Work that fails with anything but a
// TerrasculptError runs once more on a fresh connection. The lock is not re-entrant: work
// under call() must not call call() or reset() on its own thread. Safe from any thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "terrasculpt/editor.h"
#include "terrasculpt/errors.h"

namespace terrasculpt {

// Builds and connects the editor of one key (email, password, serial; empty: the first robot).
using EditorMaker = std::function<std::unique_ptr<Editor>(const std::string& email, const std::string& password,
                                                          const std::string& serial)>;

// Terrasculptors on the maker's cloud with the default options.
EditorMaker terrasculptors();

class Session {
 public:
  explicit Session(EditorMaker maker = terrasculptors());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs fn(Editor&) under the lock on the editor for this key and returns its result.
  // Missing credentials: TerrasculptError "Not signed in to a Yarbo account.", before the
  // lock. A failure worth a retry (second_attempt_after) discards the editor and runs fn once
  // more on a new one, whose failure reaches the caller; any other passes through at once.
  template <typename Fn>
  std::invoke_result_t<Fn&, Editor&> call(std::string_view email, std::string_view password, std::string_view serial,
                                          Fn&& fn) {
    if (email.empty() || password.empty()) throw TerrasculptError("Not signed in to a Yarbo account.");
    std::lock_guard lock(mutex_);
    try {
      return fn(ensure(email, password, serial));
    } catch (...) {
      if (!second_attempt_after(std::current_exception())) throw;
    }
    discard();
    return fn(ensure(email, password, serial));
  }

  // Closes and forgets the editor; waits for a call under way.
  void reset();

  // The lock every call holds, for a stand-down that must wait for work on the robot.
  std::mutex& lock() { return mutex_; }

  // Replaces how editors are made (a stand-in cloud); the current editor is closed first.
  void set_maker(EditorMaker maker);

  // Errors the editor words itself mean the robot answered (or plainly did not): a new
  // connection would change nothing. Everything else may be a broken link.
  static bool second_attempt_after(const std::exception_ptr& error);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;

  Editor& ensure(std::string_view email, std::string_view password, std::string_view serial);
  void discard();

  std::mutex mutex_;
  EditorMaker maker_;
  std::unique_ptr<Editor> editor_;  // with key_, set only together
  std::optional<Key> key_;
};

// The one session of the process.
extern Session SESSION;

}  // namespace terrasculpt
