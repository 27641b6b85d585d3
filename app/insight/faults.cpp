/*
 * Turns time-ordered samples into fault episodes and then into rows for display. episodes() runs
 * one small state machine per requested column, in a single pass over the samples. Its result
 * feeds both group(), which merges episodes that began in the same sample, and summarize(), which
 * counts them unmerged. significant() works on the merged JSON rows, so it comes after group().
 */
#include "app/insight/faults.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/base/num_text.h"
#include "app/insight/row_columns.h"

namespace corvale::faults {
namespace {

struct Wanted {
  std::string_view column;
  std::string_view label;
  row_columns::Column values;
};

// The views kept here point into FAULT_COLUMNS, not into the caller's strings. A list holding
// nothing but unknown names gives no columns at all; just an empty list means the whole table.
std::vector<Wanted> wanted_columns(const sqlite::Rows& rows, std::span<const std::string> columns) {
  std::vector<Wanted> wanted;
  auto add = [&](std::string_view column, std::string_view label) {
    wanted.push_back({column, label, row_columns::Column(rows, column)});
  };
  if (columns.empty()) {
    for (const auto& [column, label] : FAULT_COLUMNS) add(column, label);
    return wanted;
  }
  for (const std::string& name : columns) {
    for (const auto& [column, label] : FAULT_COLUMNS) {
      if (column == name) add(column, label);
    }
  }
  return wanted;
}

}  // namespace

// Started at 100, last seen at 160 and cleared at 200 gives 100 s; without the clearing it gives
// 60 s, since nothing is known after the last sighting.
double Episode::seconds() const {
  const double end = cleared && cleared_at ? *cleared_at : last_seen;
  return std::max(0.0, end - started);
}

Json Episode::to_json() const {
  return Json{{"column", column},
              {"label", label},
              {"code", code},
              {"started", started},
              {"lastSeen", last_seen},
              {"cleared", cleared},
              {"clearedAt", cleared_at ? Json(*cleared_at) : Json(nullptr)},
              {"samples", samples},
              {"seconds", seconds()}};
}

// NaN and infinity must come out as no reading: a 0 in their place would clear an open episode in
// episodes().
std::optional<std::int64_t> read_code(const sqlite::Value& value) {
  if (value.is_integer()) return value.integer();
  if (value.is_real()) {
    const double x = *value.real();
    return std::isfinite(x) ? num_text::truncate_to_integer(x) : std::nullopt;
  }
  if (value.is_text()) return num_text::parse_integer(*value.text());
  return std::nullopt;
}

std::vector<Episode> episodes(const sqlite::Rows& rows, std::span<const std::string> columns) {
  std::vector<Wanted> wanted = wanted_columns(rows, columns);
  const row_columns::Column ts(rows, "ts");
  std::vector<Episode> closed;
  // The open episode of each wanted column, with the order in which it arose.
  std::vector<std::optional<std::pair<std::size_t, Episode>>> open(wanted.size());
  std::size_t arisen = 0;
  for (const sqlite::Row& row : rows) {
    const std::optional<double> at = ts.real(row);
    // The time becomes a start, a last sighting or a clearing, and later a sort key, so a row
    // without a finite one is dropped.
    if (!at || !std::isfinite(*at)) continue;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const std::optional<std::int64_t> code = read_code(wanted[i].values(row));
      if (!code) continue;
      auto& current = open[i];
      if (*code == 0) {
        // A 0 with nothing open is the normal healthy reading. The clearing sample is not added to
        // samples, and last_seen stays at the last nonzero code.
        if (current) {
          current->second.cleared = true;
          current->second.cleared_at = *at;
          closed.push_back(std::move(current->second));
          current.reset();
        }
        continue;
      }
      if (current && current->second.code == *code) {
        current->second.last_seen = *at;
        ++current->second.samples;
        continue;
      }
      // A different nonzero code ends the old episode without clearing it. Code 5 at 0 s followed
      // by 7 at 60 s leaves the first lasting 60 s and uncleared, and opens a second at 60 s.
      if (current) {
        current->second.last_seen = *at;
        closed.push_back(std::move(current->second));
      }
      current.emplace(arisen++, Episode{std::string(wanted[i].column), std::string(wanted[i].label), *code, *at, *at,
                                        false, std::nullopt, 1});
    }
  }
  std::vector<std::pair<std::size_t, Episode>> still_open;
  for (auto& current : open) {
    if (current) still_open.push_back(std::move(*current));
  }
  // Columns were walked in table or caller order; sorting by order of arising first lets the
  // stable sort below keep that order among equal starts.
  std::sort(still_open.begin(), still_open.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [order, episode] : still_open) closed.push_back(std::move(episode));
  std::stable_sort(closed.begin(), closed.end(),
                   [](const Episode& a, const Episode& b) { return a.started > b.started; });
  return closed;
}

// Keeps labels parallel to rows, index for index. Comparing the start times exactly works because
// both were copied from the same sample's time.
std::vector<Json> group(const std::vector<Episode>& episodes) {
  std::vector<Json> rows;
  std::vector<std::vector<std::string>> labels;
  for (const Episode& episode : episodes) {
    auto same = std::find_if(rows.begin(), rows.end(), [&](const Json& row) {
      return row["code"] == episode.code && row["started"] == episode.started;
    });
    if (same == rows.end()) {
      Json row = episode.to_json();
      row["labels"] = Json::array({episode.label});
      row["columns"] = Json::array({episode.column});
      rows.push_back(std::move(row));
      labels.push_back({episode.label});
      continue;
    }
    Json& row = *same;
    std::vector<std::string>& names = labels[static_cast<std::size_t>(same - rows.begin())];
    if (std::find(names.begin(), names.end(), episode.label) == names.end()) {
      names.push_back(episode.label);
      row["labels"].push_back(episode.label);
      row["columns"].push_back(episode.column);
    }
    row["lastSeen"] = std::max(row["lastSeen"].get<double>(), episode.last_seen);
    row["samples"] = std::max(row["samples"].get<std::int64_t>(), episode.samples);
    row["seconds"] = std::max(row["seconds"].get<double>(), episode.seconds());
    // One uncleared member keeps the whole event uncleared, whichever order the episodes come in,
    // since a cleared one never sets this back to true.
    if (!episode.cleared) {
      row["cleared"] = false;
      row["clearedAt"] = nullptr;
    }
  }
  // Sorts indexes instead of the rows, so each row still finds its own entry in labels.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return rows[a]["started"].get<double>() > rows[b]["started"].get<double>();
  });
  std::vector<Json> sorted;
  for (std::size_t i : order) {
    std::vector<std::string> names = labels[i];
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    rows[i]["label"] = joined;
    sorted.push_back(std::move(rows[i]));
  }
  return sorted;
}

// With a 30 s minimum, a fault cleared after 12 s is dropped and one cleared after exactly 30 s
// stays. An uncleared row stays however short it is.
std::vector<Json> significant(const std::vector<Json>& rows, double min_seconds) {
  std::vector<Json> kept;
  for (const Json& row : rows) {
    if (!row.value("cleared", false) || row.value("seconds", 0.0) >= min_seconds) kept.push_back(row);
  }
  return kept;
}

// A fault last seen exactly ACTIVE_WITHIN_S ago no longer counts as active. The set makes the
// codes unique and ascending.
Json summarize(const std::vector<Episode>& episodes, double now) {
  std::int64_t active = 0;
  std::set<std::int64_t> codes;
  std::optional<double> newest;
  for (const Episode& episode : episodes) {
    if (!episode.cleared && now - episode.last_seen < ACTIVE_WITHIN_S) ++active;
    codes.insert(episode.code);
    if (!newest || episode.started > *newest) newest = episode.started;
  }
  return Json{{"total", static_cast<std::int64_t>(episodes.size())},
              {"active", active},
              {"codes", Json(std::vector<std::int64_t>(codes.begin(), codes.end()))},
              {"newest", newest ? Json(*newest) : Json(nullptr)}};
}

}  // namespace corvale::faults
