/*
 * Fits a latitude and longitude box around stored positions and keeps it per key, so the frame
 * does not shift or get recomputed on each request. yard_frame drives it: held looks the key up,
 * loading the persisted file the first time a path is seen, a query then checks only rows newer
 * than the entry, and robust_bounds refits when the entry is absent, expired, of unknown origin or
 * outgrown. hold stores the refit and writes the file. entries_ and read_ are shared between
 * threads and touched only under lock_, while the queries run with the lock released.
 */
#include <cmath>

#include "app/base/atomic_file.h"
#include "app/base/json.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/outside/aerial.h"

namespace corvale::aerial {
namespace {

// An empty result reads as no value, so callers can go straight to value_or without checking for
// rows first.
std::optional<double> real_at(const storage::Rows& rows, std::string_view column) {
  if (rows.empty()) return std::nullopt;
  return rows.front()[column].real();
}

// Joins the parts with a bar, so {"a", "b"} becomes "a|b". forget_frames matches its prefix
// against this joined text, and the same text is the member name in the persisted file.
std::string joined(const std::vector<std::string>& key) {
  std::string text;
  for (std::size_t i = 0; i < key.size(); ++i) text += (i ? "|" : "") + key[i];
  return text;
}

// The letters are south, north, west and east in that order, and frame_from has to read them back
// the same way. An absent frame becomes null, which frame_from turns into absent again.
Json frame_json(const std::optional<Frame>& frame) {
  if (!frame) return nullptr;
  return {{"a", frame->box.south}, {"b", frame->box.north}, {"c", frame->box.west},
          {"d", frame->box.east},  {"n", frame->n},         {"dropped", frame->dropped}};
}

// All four edges must be numbers or there is no frame at all. The two counts are optional and keep
// the defaults of Frame when missing.
std::optional<Frame> frame_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* edge : {"a", "b", "c", "d"}) {
    if (!member_or_null(value, edge).is_number()) return std::nullopt;
  }
  Frame frame;
  frame.box = {value["a"].get<double>(), value["b"].get<double>(), value["c"].get<double>(), value["d"].get<double>()};
  if (member_or_null(value, "n").is_number_integer()) frame.n = value["n"].get<std::int64_t>();
  if (member_or_null(value, "dropped").is_number_integer()) frame.dropped = value["dropped"].get<std::int64_t>();
  return frame;
}

// Each edge may be passed by FRAME_SLACK_DEG. The held box itself is not widened by a row that
// lands in the slack, so repeated small overshoots cannot make it creep outwards.
bool inside(const Box& box, double south, double north, double west, double east) {
  return south >= box.south - FRAME_SLACK_DEG && north <= box.north + FRAME_SLACK_DEG &&
         west >= box.west - FRAME_SLACK_DEG && east <= box.east + FRAME_SLACK_DEG;
}

}  // namespace

// Two passes keep outliers from stretching the box: the first sets a window of sigma standard
// deviations around the mean, the second takes the true extent of the rows inside it. Rows outside
// the window are only counted, in dropped. Absent means that no row was there to fit.
std::optional<Frame> robust_bounds(const storage::QueryFn& query, const Selection& selection, double sigma) {
  // Pass 1: the mean and spread of each axis.
  storage::Rows first = storage::reads::frame_moments(query, selection);
  if (first.empty()) return std::nullopt;
  std::int64_t total = first.front()["n"].integer_or(0);
  if (total <= 0) return std::nullopt;
  double mlat = real_at(first, "mlat").value_or(0.0);
  double mlon = real_at(first, "mlon").value_or(0.0);
  // Variance is the mean of squares less the square of the mean: for 40 and 42 that is 1682 - 1681
  // = 1, so the spread is 1. Rounding can push it slightly below zero for near-equal values, and
  // the square root would then be NaN.
  auto spread = [](double mean_square, double mean) {
    double variance = mean_square - mean * mean;
    return variance > 0.0 ? std::sqrt(variance) : 0.0;
  };
  double half_lat = spread(real_at(first, "sqlat").value_or(0.0), mlat) * sigma;
  double half_lon = spread(real_at(first, "sqlon").value_or(0.0), mlon) * sigma;
  // With no spread on either axis, as with a single row, the window would have no size, so it
  // becomes one degree each way.
  if (half_lat == 0.0 && half_lon == 0.0) half_lat = half_lon = 1.0;

  // Pass 2: the extent of the real positions inside mean ± half-width.
  storage::Rows second = storage::reads::frame_extent_within(query, selection, mlat - half_lat, mlat + half_lat,
                                                             mlon - half_lon, mlon + half_lon);
  if (second.empty()) return std::nullopt;
  std::int64_t in = second.front()["n"].integer_or(0);
  if (in <= 0) return std::nullopt;
  Frame frame;
  frame.box = {real_at(second, "s").value_or(0.0), real_at(second, "nn").value_or(0.0),
               real_at(second, "w").value_or(0.0), real_at(second, "e").value_or(0.0)};
  frame.n = in;
  frame.dropped = total - in;
  return frame;
}

// Takes no lock itself: held calls it with lock_ already taken. A file that is missing or not an
// object adds nothing, and one malformed entry is skipped without losing the others.
void HeldFrames::read_file(const std::filesystem::path& path) {
  std::optional<Json> file = json_text::parse_file(path);
  if (!file || !file->is_object()) return;
  for (const auto& [key, value] : file->items()) {
    // What is already in memory wins over the file.
    if (entries_.contains(key) || !value.is_object()) continue;
    const Json& at = member_or_null(value, "at");
    const Json& where = member_or_null(value, "where");
    const Json& last_ts = member_or_null(value, "last_ts");
    if (!at.is_number() || !where.is_string()) continue;
    Entry entry;
    entry.at = at.get<double>();
    entry.box = frame_from(member_or_null(value, "box"));
    entry.where = where.get<std::string>();
    entry.last_ts = last_ts.is_number() ? last_ts.get<double>() : 0.0;
    entries_.emplace(key, std::move(entry));
  }
}

std::optional<HeldFrames::Entry> HeldFrames::held(const std::string& key,
                                                  const std::optional<std::filesystem::path>& persist) {
  std::lock_guard lock(lock_);
  // A path is marked as read even when the file gave nothing, so it is tried once per object and
  // not on every lookup.
  if (persist && !read_.contains(*persist)) {
    read_file(*persist);
    read_.insert(*persist);
  }
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void HeldFrames::hold(const std::string& key, Entry entry, const std::optional<std::filesystem::path>& persist) {
  std::lock_guard lock(lock_);
  entries_.insert_or_assign(key, std::move(entry));
  if (!persist) return;
  // The file is rebuilt from every held entry, not just the one being stored, because the write
  // replaces it whole.
  Json file = Json::object();
  for (const auto& [name, held] : entries_) {
    file[name] = {{"at", held.at}, {"box", frame_json(held.box)}, {"where", held.where}, {"last_ts", held.last_ts}};
  }
  try {
    atomic_file::write(*persist, json_text::spaced(file));
  } catch (const std::exception& error) {
    log::named<"aerial">()->debug("could not keep the yard frames: {}", error.what());
  }
}

std::optional<Frame> HeldFrames::yard_frame(const storage::QueryFn& query, const std::vector<std::string>& key,
                                            const Selection& selection,
                                            const std::optional<std::filesystem::path>& persist, double now) {
  const std::string name = joined(key);
  const Selection fixed = storage::reads::fixed_only(selection);
  std::optional<Entry> entry = held(name, persist);
  // Only the two selections built here are ever run: a held `where` that is neither (an edited
  // file) is not SQL we wrote, so the entry is refitted instead of trusted.
  bool known_where = entry && (entry->where == fixed.where || entry->where == selection.where);
  if (entry && known_where && entry->box && now - entry->at < FRAME_TTL_S) {
    // Newer rows are checked against the same selection the box was fitted to. Otherwise a box
    // made from fixed positions would be tested with moving ones and refitted for no reason.
    const Selection& held_selection = entry->where == fixed.where ? fixed : selection;
    storage::Rows rows;
    try {
      rows = storage::reads::frame_extent_after(query, held_selection, entry->last_ts);
    } catch (const std::exception&) {
      rows.clear();  // no answer counts as no newer rows
    }
    if (rows.empty() || rows.front()["n"].integer_or(0) == 0) return entry->box;
    const storage::Row& row = rows.front();
    if (inside(entry->box->box, row["s"].real_or(0), row["nn"].real_or(0), row["w"].real_or(0), row["e"].real_or(0))) {
      // Moving the mark forward means these rows are not checked again. The time of the fit stays,
      // so the entry still expires on schedule, and the file is not rewritten for this.
      entry->last_ts = row["t"].real_or(entry->last_ts);
      std::lock_guard lock(lock_);
      entries_.insert_or_assign(name, *entry);
      return entry->box;
    }
  }
  // Refit: fixed positions first, all positions when none is fixed.
  Entry fresh;
  fresh.at = now;
  fresh.where = fixed.where;
  fresh.box = robust_bounds(query, fixed);
  // The where text has to change together with the selection, since the next call uses it to tell
  // which selection the box came from.
  if (!fresh.box) {
    fresh.where = selection.where;
    fresh.box = robust_bounds(query, selection);
  }
  storage::Rows newest = storage::reads::frame_newest_ts(query, selection);
  fresh.last_ts = real_at(newest, "t").value_or(0.0);
  // Copied before the entry is moved into hold.
  std::optional<Frame> box = fresh.box;
  hold(name, std::move(fresh), persist);
  return box;
}

// Clears memory only. A path that was already read is not read again, so the erased entries do not
// come back from it, and the next persisted hold writes the file without them.
void HeldFrames::forget_frames(std::string_view prefix) {
  std::lock_guard lock(lock_);
  std::erase_if(entries_, [&](const auto& item) { return item.first.starts_with(prefix); });
}

}  // namespace corvale::aerial
