// The service's side of mowing direction: per robot it keeps the direction state in the
// settings, records each zone's own angle before the first overwrite, points every selected
// mower zone at the direction (the master zone one step ahead), steps the direction on after
// each finished mow of the master zone, learns zone constants from the recorded plans, puts the
// recorded angles back on request and once when the feature is withdrawn. Safe from any thread:
// robot work goes through the editor call (the one map-editor session, which serialises it),
// never under the settings lock; each field change is merged into the live settings under
// their lock and saved there. No operation throws into the calling loop or request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/web/services.h"
#include "app/yard/map_editor.h"
#include "terrasculpt/editor.h"

namespace corvale::mowing_direction {

inline constexpr double PATH_LOOKBACK_S = 259200.0;  // plans of the last three days
inline constexpr std::int64_t PATH_ROWS = 4000;
inline constexpr std::size_t MIN_PATH_POINTS = 100;  // a shorter plan says too little
inline constexpr double SHADOW_EVERY_S = 900.0;
// Rows this young may still be on their way into the store from another thread, stamped at the
// same moment as rows already there; the completion check leaves them for a later pass.
inline constexpr double ARRIVAL_MARGIN_S = 10.0;
inline constexpr std::size_t ERROR_CHARS = 200;

// Runs `fn` on the signed-in editor of `serial` under the session's lock; throws when there is
// no account, no robot or the link fails.
using EditorFn = map_editor::Work;
using EditorCall = map_editor::Call;
using Notify = std::function<void(const std::string& title, const std::string& body, const std::string& severity)>;

struct Parts {
  config::LiveSettings& settings;  // these three outlive the keeper
  storage::RecordStore& store;
  Clock& clock;
  EditorCall call;
  Notify notify;  // may be empty
};

class Keeper final : public services::MowingDirection {
 public:
  explicit Keeper(Parts parts) : parts_(std::move(parts)) {}
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // {"blocked"}, {"error"} or the pass report of sync_all.
  Json sync(const std::string& serial, const std::string& reason) override;
  // {"skipped"}, {"error"} or {"areas", "restored", "failed", "ok"}; when every zone took its
  // angle back the feature is switched off and forgotten.
  Json restore(const std::string& serial) override;
  // The direction survey of the robot's map with its learned constants, or {"error"}.
  Json survey(const std::string& serial) override;
  // The withdrawal restore, the master completion check and, every 900 s, the shadow learning.
  void alert_pass(const std::string& serial) override;

  // The steps, each whole on its own.
  std::optional<double> heading(const std::string& serial);
  void advance(const std::string& reason, const std::string& serial);
  void check_master_completion(const std::string& serial);
  std::vector<std::int64_t> establish(const std::string& serial, bool shadow);
  void withdraw_restore(const std::string& serial);
  // Zone id -> the fullest route planned for it in the last three days.
  std::map<std::int64_t, Json> full_plan_paths(const std::string& serial, std::int64_t lookback_rows = PATH_ROWS);
  // "snow", "blower", "mower" or "sam" from the newest sample with a head; absent when unknown.
  std::optional<std::string> attached_head(const std::string& serial);

 private:
  Json state(const std::string& serial) const;
  // Sets fields of the robot's view and saves; a failed save is logged at `level` with `what`.
  void store(const std::string& serial, const Json& fields, const char* what, bool warn = true);
  std::vector<std::int64_t> selected(const std::vector<std::int64_t>& all_ids, const Json& view) const;
  void remember_originals(terrasculpt::Editor& editor, const std::vector<std::int64_t>& ids, const std::string& serial);
  double newest_master_sample(const std::string& serial, std::int64_t master);

  Parts parts_;
  std::mutex shadow_mutex_;
  std::map<std::string, double> last_shadow_;
};

}  // namespace corvale::mowing_direction
