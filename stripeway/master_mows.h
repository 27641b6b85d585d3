// When the master zone was mowed, told from sample rows of one robot in time order ("ts",
// "plan_area_id", "plan_area_done", "plan_area_total" and, where the firmware reports it,
// "plan_area_finished"). The progress fraction is done / total; a row whose total is null or not
// above 0 has none. Pure functions: the detector state is the caller's, passed in and handed back.
// A missing column a detector has to read throws LookupError, a value that is no number (or a
// zone id that is no whole number) ConversionError.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stripeway/angles.h"
#include "stripeway/sample_rows.h"

namespace stripeway {

struct CompletionLines {
  double arm_below = ARM_BELOW;      // a fraction at or below this arms
  double complete_at = COMPLETE_AT;  // an armed fraction at or above this fires
};

struct MowOptions {
  // The master zone's area in square metres; absent or 0: at least min_cut must be cut.
  std::optional<double> area_size;
  CompletionLines lines{};
  double mowed_fraction = MOWED_FRACTION;
  double max_cut_per_sample = MAX_CUT_PER_SAMPLE;
  double min_cut = MIN_CUT_M2;
};

// What master_mows carries from one call to the next.
struct MowState {
  bool on_master = false;  // the newest row with a zone was on the master zone
  bool counted = false;    // a finished mow was counted in the current visit
  double cut = 0.0;        // square metres cut on the master since the last counted mow
  // The newest row taken into account: rows at or before it were folded in by an earlier call.
  // Read again, they only bring on_master, armed and prev_cut back to where they stood; they
  // neither add cut nor count, so a batch may reach back as far as the caller likes.
  double cut_ts = 0.0;
  // Carried too, so that a batch need not reach back to the row that armed the zone or to the
  // last master row before it. A caller that keeps only the four values above passes the
  // defaults and has the rows it passes again rebuild them.
  bool armed = false;
  std::optional<double> prev_cut{};  // the last finished area seen on the master in this visit

  bool operator==(const MowState&) const = default;
};

struct MasterMows {
  std::vector<double> completions;  // times of the rows at which a finished mow counted
  MowState state;
};

namespace detail {

class CompletionDetector {
 public:
  explicit CompletionDetector(const CompletionLines& lines) : lines_(lines) {}
  void add(const Cells& row);
  std::vector<double> take() { return std::move(out_); }

 private:
  CompletionLines lines_;
  bool armed_ = false;
  std::vector<double> out_;
};

class DepartureDetector {
 public:
  explicit DepartureDetector(std::int64_t master_id) : master_id_(master_id) {}
  void add(const Cells& row);
  std::vector<double> take() { return std::move(out_); }

 private:
  std::int64_t master_id_;
  bool on_ = false;
  std::vector<double> out_;
};

class MowDetector {
 public:
  MowDetector(std::int64_t master_id, const MowOptions& options, const MowState& state);
  void add(const Cells& row);
  MasterMows take();

 private:
  bool enough() const { return state_.cut >= need_; }
  void count(double ts);
  void replay(const Cells& row, std::int64_t zone);
  void leave(double ts);
  void on_master_row(const Cells& row, double ts);

  std::int64_t master_id_;
  MowOptions options_;
  double need_;
  double seen_;      // cut_ts as passed in
  double gate_;      // rows at or before it add no cut: cut_ts as the finished areas advance it
  MowState state_;   // as passed in until the first row after seen_
  MowState replay_;  // on_master, armed and prev_cut rebuilt by the rows already seen
  bool live_ = false;
  std::vector<double> out_;
};

}  // namespace detail

// The times at which one zone's progress, having been at or below arm_below, first reached
// complete_at; the zone must arm again before it fires again. The zone id is not looked at.
template <SampleRows Rows>
std::vector<double> master_completions(const Rows& rows, const CompletionLines& lines = {}) {
  detail::CompletionDetector detector(lines);
  for_each_sample(rows, [&](const Cells& row) { detector.add(row); });
  return detector.take();
}

// The time of the first row on another zone after each stay on the master zone.
template <SampleRows Rows>
std::vector<double> master_departures(const Rows& rows, std::int64_t master_id) {
  detail::DepartureDetector detector(master_id);
  for_each_sample(rows, [&](const Cells& row) { detector.add(row); });
  return detector.take();
}

// Follows the robot onto and off the master zone, sums the area it cut there (growth of the
// finished area between consecutive master rows of a visit, at most max_cut_per_sample each),
// and counts a finished mow once per visit, when at least need square metres were cut (area_size
// x mowed_fraction, else min_cut): at the row where an armed progress reaches complete_at, or at
// the first row on another zone, whichever comes first. A visit short of need leaves its cut for
// the next. Rows with a null zone change nothing. Fed the state the last call returned, any run
// of calls over batches that together cover the rows in order, overlapping or not, counts what
// one call over all of them counts (rows of one robot have distinct times).
template <SampleRows Rows>
MasterMows master_mows(const Rows& rows, std::int64_t master_id, const MowOptions& options = {},
                       const MowState& state = {}) {
  detail::MowDetector detector(master_id, options, state);
  for_each_sample(rows, [&](const Cells& row) { detector.add(row); });
  return detector.take();
}

}  // namespace stripeway
