// The "fall-cleanup" thread of the running service: every pass notes each mowing zone's set
// blade height (read through the map editor, at most every FALL_HEIGHT_FRESH_S per zone) and
// files each finished mow of a zone with the height its zone was set to, into the recording's
// area_heights and area_cuts tables, for every configured robot with a serial. All lasting state
// is in the recording, so a restart neither loses nor repeats work. Safe from any thread; what
// FallParts names must outlive the object, whose destructor stops its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/worker.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/yard/map_editor.h"
#include "terrasculpt/editor.h"

namespace corvale::fall_glue {

inline constexpr double FIRST_PASS_S = 45.0;
inline constexpr double FALL_EVERY_S = 240.0;
inline constexpr double FALL_HEIGHT_FRESH_S = 1800.0;
// A mow that began before the newest filed cut is still found in a day's overlap.
inline constexpr double CUT_OVERLAP_S = 86400.0;

using EditorWork = map_editor::Work;

struct FallParts {
  config::LiveSettings& settings;
  storage::RecordStore& store;
  Clock& clock;
  // The robot's yard map (the recording's link, else the map editor session); throws.
  std::function<Json(const std::string& serial)> yard_map;
  // Runs the work on the map editor of the robot `serial` with the stored account; throws.
  map_editor::Call edit;
  // False: start() runs no thread, so the robot gets only what callers of pass() send it.
  bool own_thread = true;
};

class FallCleanup {
 public:
  explicit FallCleanup(FallParts parts);
  ~FallCleanup();
  FallCleanup(const FallCleanup&) = delete;
  FallCleanup& operator=(const FallCleanup&) = delete;

  // The thread: a first pass after FIRST_PASS_S, then one every FALL_EVERY_S; none without own_thread.
  void start();
  void stop();
  // One pass over every configured robot with a serial; never throws.
  void pass();

  // Notes the set height of each mowing zone not read within FALL_HEIGHT_FRESH_S; a zone whose
  // settings hold no readable height files nothing. The number of zones noted.
  int heights(const config::Robot& robot);
  // Files the finished mows found since the last pass; the number newly filed.
  int file_cuts(const config::Robot& robot);
  // The commonest height in inches (the first counted on a tie) the included zones had when
  // the season began, or absent. `zones`: [{id, included}] in the page's order.
  std::optional<double> suggest_start(const std::string& serial, const Json& zones, std::string_view season);

 private:
  FallParts parts_;
  std::mutex scanned_mutex_;
  // serial -> the newest row time a cut pass has read, so a robot with no cut filed yet is not
  // read from the start of its recording on every pass.
  std::map<std::string, double> scanned_;
  Worker thread_;
};

}  // namespace corvale::fall_glue
