// Sample rows for the master-mow detectors, built as the store hands them out (sqlite::Row over
// the five columns the detectors read), one second apart.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store/sqlite_row.h"

namespace stripeway {

using corvale::sqlite::Columns;
using corvale::sqlite::Row;
using corvale::sqlite::Value;

class SampleStream {
 public:
  explicit SampleStream(bool with_finished = true, double start_ts = 1000.0)
      : columns_(std::make_shared<Columns>(
            with_finished ? std::vector<std::string>{"ts", "plan_area_id", "plan_area_done", "plan_area_total",
                                                     "plan_area_finished"}
                          : std::vector<std::string>{"ts", "plan_area_id", "plan_area_done", "plan_area_total"})),
        with_finished_(with_finished),
        ts_(start_ts) {}

  // One row; total null leaves it without progress.
  SampleStream& row(Value zone, Value finished = nullptr, Value done = nullptr, Value total = nullptr) {
    std::vector<Value> values = {ts_, std::move(zone), std::move(done), std::move(total)};
    if (with_finished_) values.push_back(std::move(finished));
    rows_.emplace_back(columns_, std::move(values));
    ts_ += 1.0;
    return *this;
  }
  SampleStream& other(std::int64_t zone = 9) { return row(zone); }
  SampleStream& no_zone() { return row(nullptr); }
  // `n` rows on `zone`, the finished area growing by `each` from `from` and progress rising
  // evenly from `p0` to `p1` (of a total of 100).
  SampleStream& mow(std::int64_t zone, int n, double from, double each, double p0, double p1) {
    for (int i = 0; i < n; ++i) {
      double p = n == 1 ? p1 : p0 + (p1 - p0) * i / (n - 1);
      row(zone, from + each * i, 100.0 * p, 100.0);
    }
    return *this;
  }

  double next_ts() const { return ts_; }
  double ts_of(std::size_t i) const { return *rows_.at(i)["ts"].real(); }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::shared_ptr<const Columns> columns_;
  bool with_finished_;
  double ts_;
  std::vector<Row> rows_;
};

}  // namespace stripeway
