/*
 * Three detectors turn time-ordered sample rows into event times: each takes rows one by one
 * through add and gives up its results in take, which moves them out and so belongs at the end.
 * One follows progress alone, one the zone alone, and MowDetector joins both with the finished
 * area and a state carried between calls. The helpers above them read cells as numbers and decide
 * where a null is acceptable and where it throws.
 */
#include "stripeway/master_mows.h"

#include <algorithm>
#include <string>

#include "app/base/ascii_text.h"
#include "app/base/num_text.h"
#include "stripeway/errors.h"
#include "stripeway/loose.h"

namespace stripeway {

namespace detail {

bool same_column(std::string_view have, std::string_view wanted) {
  return corvale::ascii_text::equal_ignoring_case(have, wanted);
}

namespace {

// Separates a column that is not there, which throws, from a null cell, which is returned for the
// caller to judge.
const Cell& present(const Cells& row, Column column) {
  const Cell& cell = row[column];
  if (cell.kind == Cell::Kind::missing) {
    throw LookupError("sample rows have no column " + std::string(COLUMN_NAMES[column]));
  }
  return cell;
}

// Whatever is not null, text or integer is shown as a real, so a missing cell must be stopped by
// present() before it gets here.
[[noreturn]] void not_a(const Cell& cell, Column column, std::string_view wanted) {
  std::string shown = cell.kind == Cell::Kind::null      ? "null"
                      : cell.kind == Cell::Kind::text    ? "\"" + cell.text + "\""
                      : cell.kind == Cell::Kind::integer ? std::to_string(cell.integer)
                                                         : corvale::num_text::real_to_text(cell.real);
  throw ConversionError(std::string(COLUMN_NAMES[column]) + " " + shown + " is not " + std::string(wanted));
}

// A null ends in the refusal, so callers that accept null test for it first, as amount_of and
// finished_of do.
double real_of(const Cells& row, Column column) {
  const Cell& cell = present(row, column);
  switch (cell.kind) {
    case Cell::Kind::integer:
      return static_cast<double>(cell.integer);
    case Cell::Kind::real:
      return cell.real;
    case Cell::Kind::text:
      if (std::optional<double> real = loose_real(std::string_view(cell.text))) return *real;
      break;
    default:
      break;
  }
  not_a(cell, column, "a number");
}

// A progress value, where null, 0 and an empty text count as 0.0.
double amount_of(const Cells& row, Column column) {
  const Cell& cell = present(row, column);
  if (cell.kind == Cell::Kind::null || (cell.kind == Cell::Kind::text && cell.text.empty())) return 0.0;
  return real_of(row, column);
}

// The row's zone, absent for null.
std::optional<std::int64_t> zone_of(const Cells& row) {
  const Cell& cell = present(row, PLAN_AREA_ID);
  std::optional<std::int64_t> zone;
  switch (cell.kind) {
    case Cell::Kind::null:
      return std::nullopt;
    case Cell::Kind::integer:
      return cell.integer;
    case Cell::Kind::real:
      zone = corvale::num_text::truncate_to_integer(cell.real);
      break;
    default:
      zone = corvale::num_text::parse_integer(cell.text);
      break;
  }
  if (!zone) not_a(cell, PLAN_AREA_ID, "a whole number");
  return zone;
}

// The finished area, absent when the column is missing or null.
std::optional<double> finished_of(const Cells& row) {
  // Read straight from the row, not through present(), because this column is optional and its
  // absence must not throw.
  Cell::Kind kind = row[PLAN_AREA_FINISHED].kind;
  if (kind == Cell::Kind::missing || kind == Cell::Kind::null) return std::nullopt;
  return real_of(row, PLAN_AREA_FINISHED);
}

// done / total, absent when total is not above 0.
std::optional<double> progress_of(const Cells& row) {
  // A null total counts as 0.0 and so gives no progress, while a null done over a total of 400
  // gives progress 0.0, which can arm a detector.
  double total = amount_of(row, PLAN_AREA_TOTAL);
  if (total <= 0.0) return std::nullopt;
  return amount_of(row, PLAN_AREA_DONE) / total;
}

}  // namespace

// Two thresholds keep a wavering fraction from firing repeatedly. With arm_below 0.1 and
// complete_at 0.9, the fractions 0.95, 0.05, 0.5, 0.92, 0.97 fire once, at 0.92: the first is not
// armed, 0.05 arms, 0.5 changes nothing, and firing disarms before 0.97.
void CompletionDetector::add(const Cells& row) {
  std::optional<double> ratio = progress_of(row);
  if (!ratio) return;
  if (*ratio <= lines_.arm_below) {
    armed_ = true;
  } else if (*ratio >= lines_.complete_at && armed_) {
    out_.push_back(real_of(row, TS));
    armed_ = false;
  }
}

// A null zone leaves on_ as it was, so a gap does not end a stay. With master 7, the zones 7,
// null, 3, 3, 7, 4 yield the times of the first 3 and of the 4.
void DepartureDetector::add(const Cells& row) {
  std::optional<std::int64_t> zone = zone_of(row);
  if (!zone) return;
  if (*zone == master_id_) {
    on_ = true;
    return;
  }
  if (on_) out_.push_back(real_of(row, TS));
  on_ = false;
}

// The area needed is fixed here: an area_size of 400 with a mowed_fraction of 0.5 asks for 200
// square metres. Both state copies start from the caller's, so values that no replayed row
// rebuilds keep what was carried over.
MowDetector::MowDetector(std::int64_t master_id, const MowOptions& options, const MowState& state)
    : master_id_(master_id),
      options_(options),
      need_(options.area_size && *options.area_size != 0.0 ? *options.area_size * options.mowed_fraction
                                                           : options.min_cut),
      seen_(state.cut_ts),
      gate_(state.cut_ts),
      state_(state),
      replay_(state) {}

// Rows up to seen_ go to replay until the first newer row with a zone; from then on live_ stays
// set and each row with a zone is processed in full.
void MowDetector::add(const Cells& row) {
  std::optional<std::int64_t> zone = zone_of(row);
  if (!zone) return;
  double ts = real_of(row, TS);
  if (!live_ && ts <= seen_) {
    replay(row, *zone);
    return;
  }
  if (!live_) {
    live_ = true;
    // Just the three per-visit values come from the replay. The counted flag and the cut stay as
    // passed in, since they already include the replayed rows.
    state_.on_master = replay_.on_master;
    state_.armed = replay_.armed;
    state_.prev_cut = replay_.prev_cut;
  }
  if (*zone == master_id_) {
    on_master_row(row, ts);
  } else {
    // Dropped so that growth of the finished area while the robot was elsewhere is not added to
    // the master's cut on its return.
    state_.prev_cut.reset();
    leave(ts);
  }
  state_.cut_ts = std::max(state_.cut_ts, ts);
}

// A row an earlier call took into account: it only brings the per-visit values back to where
// they stood, so that the first new row continues from there.
void MowDetector::replay(const Cells& row, std::int64_t zone) {
  // The visit and arming steps must match those of on_master_row, or a batch that reaches back
  // would continue from a different state than one that does not.
  if (zone != master_id_) {
    replay_.on_master = false;
    replay_.prev_cut.reset();
    return;
  }
  if (!replay_.on_master) {
    replay_.on_master = true;
    replay_.prev_cut.reset();
  }
  if (std::optional<double> finished = finished_of(row)) replay_.prev_cut = finished;
  std::optional<double> ratio = progress_of(row);
  if (!ratio) return;
  if (*ratio <= options_.lines.arm_below) {
    replay_.armed = true;
  } else if (*ratio >= options_.lines.complete_at && replay_.armed) {
    // Disarms without counting, because the earlier call has already decided whether this row
    // counted.
    replay_.armed = false;
  }
}

void MowDetector::count(double ts) {
  // The cut restarts from zero while counted blocks a second count in this visit; area cut after
  // this point goes toward a later visit's mow.
  out_.push_back(ts);
  state_.counted = true;
  state_.cut = 0.0;
}

void MowDetector::leave(double ts) {
  // Later rows on other zones stop here, so a visit is closed once. If 200 is needed, a visit that
  // cut 120 counts nothing, and 90 more on the next visit brings 210 and counts.
  if (!state_.on_master) return;
  state_.on_master = false;
  if (!state_.counted && enough()) count(ts);
}

// The order matters: a new visit clears its values first, then the row's growth is added, then
// progress is tested, so the completing row's own cut helps to reach the needed area.
void MowDetector::on_master_row(const Cells& row, double ts) {
  if (!state_.on_master) {
    state_.on_master = true;
    state_.counted = false;
    state_.prev_cut.reset();
  }
  if (std::optional<double> now_cut = finished_of(row)) {
    if (state_.prev_cut && ts > gate_) {
      double gained = *now_cut - *state_.prev_cut;
      // With a limit of 20, readings 100, 112, 0, 5 add 12, nothing, then 5: a fall is ignored as
      // a restarted counter, and a jump above the limit is dropped whole. The reading becomes the
      // next baseline either way.
      if (gained > 0.0 && gained <= options_.max_cut_per_sample) state_.cut += gained;
    }
    state_.prev_cut = now_cut;
    gate_ = std::max(gate_, ts);
  }
  std::optional<double> ratio = progress_of(row);
  if (!ratio) return;
  if (*ratio <= options_.lines.arm_below) {
    state_.armed = true;
  } else if (*ratio >= options_.lines.complete_at && state_.armed) {
    // Disarmed even when too little was cut; the visit can then still count in leave() if its cut
    // grows enough by that time.
    state_.armed = false;
    if (!state_.counted && enough()) count(ts);
  }
}

MasterMows MowDetector::take() {
  // When no row was newer than seen_, the state goes back just as it was passed in, however many
  // rows were replayed.
  if (live_) state_.cut_ts = std::max(state_.cut_ts, gate_);
  return MasterMows{std::move(out_), state_};
}

}  // namespace detail

}  // namespace stripeway
