/*
 * Converts blade heights between inches and raw positions, reads and writes the position inside
 * plan parameters, and works out from recorded rows when zones were completed and how far progress
 * had got by given times. to_inch and to_raw are two-slope lines bending at the same knee and must
 * be changed together. completions and peaks_before both judge progress through fraction, so a row
 * without a usable total counts for neither.
 */
#include "app/insight/fallcleanup.h"

#include <algorithm>
#include <cmath>

#include "app/base/num_text.h"
#include "stripeway/master_mows.h"

namespace corvale::fallcleanup {
namespace {

std::optional<double> number(const Json& value) {
  if (value.is_number() && !value.is_boolean()) {
    const double x = value.get<double>();
    return std::isfinite(x) ? std::optional(x) : std::nullopt;
  }
  if (value.is_string()) return num_text::parse_real(value.get<std::string>());
  return std::nullopt;
}

// Accepts 40 and 40.0 but refuses 40.5 and, unlike number, text. The size limit keeps the cast
// within the integer's range.
std::optional<std::int64_t> whole(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double x = value.get<double>();
    if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e15) return static_cast<std::int64_t>(x);
  }
  return std::nullopt;
}

std::optional<double> real_of(const sqlite::Value& value) { return value.is_null() ? std::nullopt : value.real(); }

// A missing or non-positive total gives an absent result, which also avoids dividing by zero,
// while a missing done figure counts as 0. The result may exceed 1.
std::optional<double> fraction(const sqlite::Row& row) {
  const std::optional<double> total = real_of(row["plan_area_total"]);
  if (!total || *total <= 0) return std::nullopt;
  return real_of(row["plan_area_done"]).value_or(0.0) / *total;
}

}  // namespace

std::optional<double> to_inch(const Json& position) {
  const std::optional<double> v = number(position);
  if (!v) return std::nullopt;
  // Inches fall as the position rises, with one slope up to the knee and another beyond it.
  const double inches = *v <= KNEE_POSITION ? MAX_INCH - *v / POSITIONS_PER_INCH_ABOVE
                                            : KNEE_INCH - (*v - KNEE_POSITION) / POSITIONS_PER_INCH_BELOW;
  return num_text::round_half_even(std::clamp(inches, MIN_INCH, MAX_INCH), 1);
}

std::optional<std::int64_t> to_raw(const Json& inches) {
  const std::optional<double> i = number(inches);
  if (!i) return std::nullopt;
  const double clamped = std::clamp(*i, MIN_INCH, MAX_INCH);
  // Inverts the matching branch of to_inch. Clamping the inches first makes a request outside the
  // range land on the nearest limit.
  const double position = clamped >= KNEE_INCH ? (MAX_INCH - clamped) * POSITIONS_PER_INCH_ABOVE
                                               : KNEE_POSITION + (KNEE_INCH - clamped) * POSITIONS_PER_INCH_BELOW;
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::nearbyint(position)), 0, 100);
}

std::optional<std::int64_t> height_of(const Json& params) {
  if (!params.is_object()) return std::nullopt;
  const Json& first = member_or_null(params, "first_clean_params");
  // A blade_height here wins even when it is not a whole number: the result is then absent, and
  // the top-level value is not tried.
  if (first.is_object() && first.contains("blade_height")) return whole(first["blade_height"]);
  if (params.contains("blade_height")) return whole(params["blade_height"]);
  return std::nullopt;
}

// Edits a copy and creates first_clean_params if needed, so height_of reads the new position back.
// double_clean_params is updated only where it already exists as an object.
Json with_height(const Json& params, std::int64_t position) {
  Json out = params.is_object() ? params : Json::object();
  Json first = member_or_null(out, "first_clean_params");
  if (!first.is_object()) first = Json::object();
  first["blade_height"] = position;
  out["first_clean_params"] = std::move(first);
  if (out.contains("double_clean_params") && out["double_clean_params"].is_object()) {
    out["double_clean_params"]["blade_height"] = position;
  }
  return out;
}

Completions completions(const storage::Rows& rows, double complete_at) {
  // A list rather than a map, so zones come out in the order they were first met.
  std::vector<std::pair<std::int64_t, storage::Rows>> zones;
  for (const sqlite::Row& row : rows) {
    const sqlite::Value& zone_value = row["plan_area_id"];
    const std::optional<std::int64_t> zone = zone_value.is_null() ? std::nullopt : zone_value.integer();
    if (!zone || !fraction(row)) continue;
    auto found = std::find_if(zones.begin(), zones.end(), [&](const auto& z) { return z.first == *zone; });
    if (found == zones.end()) {
      zones.emplace_back(*zone, storage::Rows{});
      // Adding a zone can move the list's storage and leaves found at the old end, so it must be
      // set again before use.
      found = std::prev(zones.end());
    }
    found->second.push_back(row);
  }
  Completions out;
  for (const auto& [zone, zone_rows] : zones) {
    std::vector<double> times =
        stripeway::master_completions(zone_rows, stripeway::CompletionLines{ARM_BELOW, complete_at});
    if (!times.empty()) out.emplace_back(zone, std::move(times));
  }
  return out;
}

// The result holds one peak per requested time, so front is always there.
double peak_before(const storage::Rows& rows, double at) { return peaks_before(rows, {at}).front(); }

std::vector<double> peaks_before(const storage::Rows& rows, const std::vector<double>& times) {
  std::vector<double> peaks;
  peaks.reserve(times.size());
  double peak = 0.0;
  auto row = rows.begin();
  for (double at : times) {
    // Rows and times are walked together once, so both must be ascending. A row exactly at the
    // time is included, and one without a readable ts counts as time 0.
    for (; row != rows.end() && real_of((*row)["ts"]).value_or(0.0) <= at; ++row) {
      // The peak is capped at 1 and carried forward: fractions 0.4, 0.9 and 0.2 at 10, 20 and 30 s
      // give 0.4 for time 15 and 0.9 for time 30.
      if (const std::optional<double> f = fraction(*row)) peak = std::max(peak, std::min(1.0, *f));
    }
    peaks.push_back(peak);
  }
  return peaks;
}

}  // namespace corvale::fallcleanup
