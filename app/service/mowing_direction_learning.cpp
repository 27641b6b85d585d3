// What the keeper learns from the recording: finished mows of the master zone, and each zone's
// stripe constant from the routes the robot planned.
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/service/mowing_direction.h"
#include "app/settings/config_views.h"
#include "app/store/reads/plan_runs.h"
#include "stripeway/angles.h"
#include "stripeway/feedback_paths.h"
#include "stripeway/loose.h"
#include "stripeway/master_mows.h"
#include "stripeway/offsets.h"
#include "stripeway/zone_constant.h"

namespace corvale::mowing_direction {
namespace {

const log::Logger& learning_log() { return log::named<"mowing_direction">(); }

std::string who(const std::string& serial) { return serial.empty() ? "-" : serial; }

std::string text_of(double x) { return num_text::fixed(x, 1); }

}  // namespace

// Returns 0.0 when the master has no sample, which the baseline code takes as nothing recorded.
double Keeper::newest_master_sample(const std::string& serial, std::int64_t master) {
  return storage::reads::newest_zone_sample(parts_.store, serial, master).value_or(0.0);
}

// Reads the progress rows since the last accounted moment, lets master_mows find finished mows,
// and advances once for each. An unfinished visit is carried from pass to pass in the master_*
// fields.
void Keeper::check_master_completion(const std::string& serial) {
  const Json view = state(serial);
  const std::int64_t master = stripeway::whole_number(view["master_area"]).value_or(0);
  if (!view["enabled"].get<bool>() || master == 0) return;
  const double last = stripeway::loose_real(view["last_complete_ts"]).value_or(0.0);
  // The first look only sets the baseline: a mow finished before switching on moves nothing.
  if (last <= 0) {
    double baseline = newest_master_sample(serial, master);
    // With no master sample at all, the present moment serves as baseline. Left at 0, the baseline
    // would be set anew on each pass and no mow would ever be examined.
    if (baseline <= 0) baseline = parts_.clock.wall();
    store(serial, {{"last_complete_ts", baseline}}, "stripeway: could not persist the completion baseline", false);
    return;
  }
  // Rows up to the newest one read here count as taken into account and are never read again,
  // so the check reads only a whole past: every row the store has accepted goes to the file
  // first (while rows stay queued, in a compaction or a busy file, it waits for a later pass),
  // and the newest seconds are left out. One moment's rows read in part and the rest later
  // would be lost to the count.
  if (!parts_.store.flush_for_read()) return;
  const storage::Rows rows =
      storage::reads::zone_progress_between(parts_.store, serial, last, parts_.clock.wall() - ARRIVAL_MARGIN_S);
  if (rows.empty()) return;
  stripeway::MowOptions options;
  // The zone's size is optional input. Without a map, or when reading it fails, master_mows still
  // runs with the option at its default.
  try {
    if (auto snapshot = parts_.store.latest_map(serial))
      options.area_size = stripeway::area_size(snapshot->map, master);
  } catch (const std::exception& e) {
    learning_log()->debug("stripeway: the size of area {} is unknown: {}", master, e.what());
  }
  // The stored mark means that the robot was on the master and this visit was already counted. It
  // therefore sets both flags, so that the same visit seen again is recognised as counted.
  const bool visit = stripeway::truthy(view["master_visit_counted"]);
  stripeway::MowState before;
  before.on_master = visit;
  before.counted = visit;
  before.cut = stripeway::loose_real(view["master_cut_m2"]).value_or(0.0);
  before.cut_ts = stripeway::loose_real(view["master_cut_ts"]).value_or(0.0);
  const stripeway::MasterMows mows = stripeway::master_mows(rows, master, options, before);
  // Each completion is saved before the next step, so a restart repeats none.
  double done = last;
  for (double at : mows.completions) {
    done = at;
    // Two completions in one batch make two full steps, each with its own save and sync. The time
    // is saved before advance, so a stop between the two skips a step instead of turning the
    // stripes twice for one mow.
    store(serial, {{"last_complete_ts", at}}, "stripeway: could not persist the master mow state", false);
    advance("master area mowed", serial);
  }
  const double newest = rows.back()["ts"].real().value_or(0.0);
  Json fields = Json::object();
  // Off the master, the mark moves to the newest row; during a visit it stays at the last
  // completion, so the next pass reads that visit's rows again. With a completion at 1400 and a
  // newest row at 1900, the result is 1900 off the master and 1400 on it.
  if (!mows.state.on_master && newest > done) fields["last_complete_ts"] = newest;
  fields["master_visit_counted"] = mows.state.on_master && mows.state.counted;
  // Differences of up to 0.001 are taken as rounding and are not written.
  if (std::fabs(mows.state.cut - before.cut) > 0.001) fields["master_cut_m2"] = mows.state.cut;
  if (mows.state.cut_ts != before.cut_ts) fields["master_cut_ts"] = mows.state.cut_ts;
  store(serial, fields, "stripeway: could not persist the master mow state", false);
}

// Collects the stored plan payloads within the time window and row limit, and leaves it to
// paths_from_feedback to pick one route per zone.
std::map<std::int64_t, Json> Keeper::full_plan_paths(const std::string& serial, std::int64_t lookback_rows) {
  const double since = parts_.clock.wall() - PATH_LOOKBACK_S;
  const storage::Rows rows = storage::reads::plan_feedback_payloads(parts_.store, serial, since, lookback_rows);
  std::vector<std::string> payloads;
  payloads.reserve(rows.size());
  for (const auto& row : rows) payloads.push_back(row[0].text_or(""));
  // Some payloads refer to a route by digest instead of carrying it, and this callback looks such
  // a route up in the store.
  auto fetch = [this](const std::string& digest) { return storage::reads::shared_route(parts_.store, digest); };
  return stripeway::paths_from_feedback(payloads, fetch);
}

// Compares each zone's planned route with its angle setting to get the constant that heading() and
// sync depend on. Unknown zones are learned; with shadow set, known ones are measured again for
// the log only. Returns the ids that were given a constant.
std::vector<std::int64_t> Keeper::establish(const std::string& serial, bool shadow) {
  const Json view = state(serial);
  const Json offsets = view["offsets"];
  std::vector<std::int64_t> chosen;
  for (const Json& id : stripeway::list_or_empty(view["areas"]))
    if (auto whole = stripeway::whole_number(id)) chosen.push_back(*whole);
  std::vector<std::pair<std::int64_t, Json>> targets, checks;
  for (auto& [id, path] : full_plan_paths(serial)) {
    if (!path.is_array() || path.size() < MIN_PATH_POINTS) continue;
    // As in selected(), an empty choice means every zone.
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), id) == chosen.end()) continue;
    // This splits the zones: unknown ones become targets, known ones become checks in shadow mode
    // and are otherwise dropped.
    const bool known = !stripeway::offset_entry(offsets, id).is_null();
    if (!known) targets.emplace_back(id, path);
    if (known && shadow) checks.emplace_back(id, path);
  }
  // With nothing to learn or compare, the robot is not contacted.
  if (targets.empty() && checks.empty()) return {};
  // Results wait here until the editor call is over, and only then are the settings changed.
  std::vector<std::pair<std::int64_t, double>> learned;
  try {
    parts_.call(serial, [&](terrasculpt::Editor& editor) {
      // A zone that cannot be read yields no value and is passed over, so the others are still
      // handled. A failure of the session itself ends the whole attempt.
      auto read = [&](std::int64_t id) -> std::optional<double> {
        try {
          return stripeway::area_heading(editor.read_area_params(Json(id), "mower"));
        } catch (const std::exception&) {
          return std::nullopt;
        }
      };
      for (const auto& [id, path] : targets) {
        const std::optional<double> h = read(id);
        if (!h) continue;
        const stripeway::Established found = stripeway::establish(path, *h);
        if (found.constant) {
          learned.emplace_back(id, *found.constant);
          learning_log()->info(
              "stripeway[{}]: established zone {} at {} from a {} m plan (R={}) -- it lines up from its next mow",
              serial, id, text_of(*found.constant), num_text::fixed(found.meta.value("travel", 0.0), 0),
              num_text::fixed(found.meta.value("R", 0.0), 2));
        } else if (found.meta.contains("reason")) {
          learning_log()->debug("stripeway[{}]: zone {} not established -- {}", serial, id,
                                found.meta["reason"].get<std::string>());
        }
      }
      // These results go to the log alone; a stored constant is left alone however far the new
      // reading is from it.
      for (const auto& [id, path] : checks) {
        const std::optional<double> h = read(id);
        if (!h) continue;
        const stripeway::Established found = stripeway::establish(path, *h);
        const std::optional<double> stored = stripeway::loose_real(stripeway::offset_entry(offsets, id));
        if (!found.constant || !stored) continue;
        const double d = stripeway::canon(std::fabs(*found.constant - *stored));
        // Stripes repeat every 180 degrees, so the shorter way round counts: readings of 178 and 2
        // differ by 176 and are logged as 4.0 off.
        learning_log()->info("stripeway[{}] shadow: zone {} reads {} vs stored {} ({} off, R={})", serial, id,
                             text_of(*found.constant), text_of(*stored), text_of(std::min(d, 180.0 - d)),
                             num_text::fixed(found.meta.value("R", 0.0), 2));
      }
    });
  } catch (const std::exception& e) {
    learning_log()->debug("stripeway[{}]: learning failed: {}", who(serial), e.what());
    return {};
  }
  if (learned.empty()) return {};
  std::vector<std::int64_t> ids;
  try {
    parts_.settings.change_and_save([&](config::Settings& s) {
      config::StripewayView v = s.stripeway(serial);
      Json stored = v.get("offsets");
      if (!stored.is_object()) stored = Json::object();
      // A constant already known is never replaced, also one learned meanwhile.
      for (const auto& [id, constant] : learned) {
        const std::string key = std::to_string(id);
        // An entry holding null counts as unknown and may be filled. Only ids that pass this test
        // are returned, so a zone learned elsewhere in the meantime is not reported.
        if (stored.contains(key) && !stored[key].is_null()) continue;
        stored[key] = constant;
        ids.push_back(id);
      }
      v.set("offsets", stored);
    });
  } catch (const std::exception& e) {
    learning_log()->warn("stripeway: could not persist established constants ({})", e.what());
  }
  return ids;
}

}  // namespace corvale::mowing_direction
