#include "stripeway/zone_write.h"

#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "app/base/errors.h"
#include "app/base/num_text.h"
#include "stripeway/angles.h"
#include "stripeway/loose.h"
#include "stripeway/read_back.h"
#include "stripeway/zone_constant.h"

namespace stripeway {
namespace {

// Two headings closer than this are the same setting; the robot keeps reals.
constexpr double SAME_HEADING = 1e-6;
constexpr std::string_view HEAD = "mower";

// A reply's "id" as the messages show it: a text as it is, a number in decimal.
std::string id_text(const Json& reply) {
  const Json& id = member_or_null(reply, "id");
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_integer()) return id.dump();
  if (id.is_number()) return corvale::num_text::real_to_text(id.get<double>());
  if (id.is_boolean()) return id.get<bool>() ? "True" : "False";
  if (id.is_null()) return "None";
  return id.dump();
}

std::string reading_text(std::optional<double> now) { return now ? corvale::num_text::real_to_text(*now) : "None"; }

// JSON holds no NaN: a setting that is no number reads as null.
Json as_reading(std::optional<double> heading) { return heading && std::isfinite(*heading) ? Json(*heading) : Json(); }

std::string failure_text(const std::exception& failure) { return corvale::error_kind(failure) + ": " + failure.what(); }

Json read_zone(terrasculpt::Editor& editor, std::int64_t id) {
  Json reply = editor.read_area_params(Json(id), HEAD);
  return truthy(reply) ? reply : Json::object();
}

// Steps after the zone id is known: each return leaves the result as the owner sees it.
void write_zone(terrasculpt::Editor& editor, const Json& area_id, std::int64_t id, const Json& heading, Json& result) {
  const Json before = read_zone(editor, id);
  if (!trust_read(before, area_id)) {
    result["error"] = before.is_object() ? "the robot answered with area " + id_text(before) + " when asked for " +
                                               std::to_string(id) + " — not writing"
                                         : "the robot's reply for area " + std::to_string(id) +
                                               " is not a settings record — not writing";
    return;
  }
  const std::optional<double> current = area_heading(before);
  if (!current) {
    result["skipped"] = "not a mower area";
    return;
  }
  result["was"] = as_reading(current);
  const double want = canon(heading);
  // A heading that is no number would go out as null and pass every check after it.
  if (!std::isfinite(want)) {
    result["error"] = "the wanted heading is not a number — not writing";
    return;
  }
  if (std::fabs(*current - want) < SAME_HEADING) {
    result["ok"] = true;
    result["now"] = as_reading(current);
    result["unchanged"] = true;
    return;
  }
  editor.save_area_params(with_heading(before, want), Json(id), HEAD);
  const Json after = read_zone(editor, id);
  const std::string wrote = "wrote " + corvale::num_text::general(want);
  if (!trust_read(after, area_id)) {
    result["error"] =
        after.is_object()
            ? wrote + " but the read-back came from area " + id_text(after) + " — cannot confirm it landed"
            : wrote + " but the read-back is not a settings record — cannot confirm it landed";
    return;
  }
  const std::optional<double> now = area_heading(after);
  result["now"] = as_reading(now);
  // Written so that a read-back that is no number fails too.
  if (!now || !(std::fabs(*now - want) <= SAME_HEADING)) {
    result["error"] = wrote + " but the area reads " + reading_text(now);
    return;
  }
  const Json extra = collateral_changes(before, after);
  if (!extra.empty()) {
    result["collateral"] = extra;
    result["error"] = std::to_string(extra.size()) + " unrelated field(s) also changed";
    return;
  }
  result["ok"] = true;
}

bool counts(const Json& row, std::string_view field) { return truthy(member_or_null(row, field)); }

}  // namespace

Json sync_area(terrasculpt::Editor& editor, const Json& area_id, const Json& heading) {
  const std::int64_t id = whole_number_or_throw(area_id, "area id");
  Json result = {{"id", id}, {"ok", false}};
  try {
    write_zone(editor, area_id, id, heading, result);
  } catch (const std::exception& failure) {
    result["error"] = failure_text(failure);
  }
  return result;
}

Json report(Json rows, const Json& last, const Json& nxt) {
  int changed = 0, unchanged = 0, skipped = 0, failed = 0;
  for (const Json& row : rows) {
    const bool ok = counts(row, "ok");
    const bool same = counts(row, "unchanged");
    const bool skip = counts(row, "skipped");
    changed += ok && !same;
    unchanged += same;
    skipped += skip;
    failed += !ok && !skip;
  }
  return Json{
      {"heading", canon(last)},   {"last", canon(last)}, {"next", canon(nxt)},     {"robotValue", to_robot(last)},
      {"areas", std::move(rows)}, {"changed", changed},  {"unchanged", unchanged}, {"skipped", skipped},
      {"failed", failed},         {"ok", failed == 0}};
}

}  // namespace stripeway
