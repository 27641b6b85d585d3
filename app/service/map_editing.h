// The server's map-editing service over the process's one editor session: the scheduler's
// plan, no-go zone and schedule work, the yard's map and plan reads when no recording can
// answer, sign-in resets and the stand-down all meet on the session's lock. Safe from any
// thread; the session and the account source must outlive these objects.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "app/web/services.h"
#include "app/yard/yard_map.h"
#include "terrasculpt/session.h"

namespace corvale::map_editing {

// The stored robot-maker account: e-mail and password.
using Account = std::function<std::pair<std::string, std::string>()>;

class SessionMapEditing final : public services::MapEditing {
 public:
  explicit SessionMapEditing(terrasculpt::Session& session) : session_(session) {}

  void reset() override { session_.reset(); }
  Json read_plans(const std::string& email, const std::string& password, const std::string& serial) override;
  void call(const std::string& email, const std::string& password, const std::string& serial,
            const map_editor::EditorFn& fn) override;
  std::mutex& session_lock() override { return session_.lock(); }

 private:
  terrasculpt::Session& session_;
};

// The yard's map and plan questions through the session, with the account as stored at
// each ask; "Not signed in to a Yarbo account." without one.
class SessionAsk final : public yard_map::RobotAsk {
 public:
  SessionAsk(terrasculpt::Session& session, Account account) : session_(session), account_(std::move(account)) {}
  Json fetch_map(const std::string& serial, double timeout) override;
  Json fetch_plans(const std::string& serial, double timeout) override;

 private:
  terrasculpt::Session& session_;
  Account account_;
};

}  // namespace corvale::map_editing
