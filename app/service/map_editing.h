// The server's map-editing service over the process's one editor session: the editor, season
// and plan routes, the scheduler's plan, no-go zone and schedule work, mowing direction, the
// fall clean-up, the yard's map and plan reads when no recording can answer, sign-in resets
// and the stand-down all meet on the session's lock, each signed in with the account as the
// settings hold it then. Safe from any thread; the session and what the settings source reads
// must outlive it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "app/settings/config.h"
#include "app/web/services.h"
#include "app/yard/yard_map.h"
#include "terrasculpt/session.h"

namespace corvale::map_editing {

class SessionMapEditing final : public services::MapEditing {
 public:
  // `settings` gives the live settings at each call (serve's are made after the services).
  SessionMapEditing(terrasculpt::Session& session, std::function<config::Settings()> settings)
      : session_(session), settings_(std::move(settings)) {}

  void reset() override { session_.reset(); }
  void call(const std::string& serial, const map_editor::Work& work) override;
  std::mutex& session_lock() override { return session_.lock(); }

 private:
  terrasculpt::Session& session_;
  std::function<config::Settings()> settings_;
};

// The yard's map and plan questions through the map-editing service in the slot at each ask;
// the services must outlive it.
class EditingAsk final : public yard_map::RobotAsk {
 public:
  explicit EditingAsk(services::Services& services) : services_(services) {}
  Json fetch_map(const std::string& serial, double timeout) override;
  Json fetch_plans(const std::string& serial, double timeout) override;

 private:
  services::Services& services_;
};

}  // namespace corvale::map_editing
