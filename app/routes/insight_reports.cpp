// The robot-reading panels computed on the request thread: the fault history (cached for
// half an hour), the moment report and the health report (never cached).
#include <algorithm>
#include <cmath>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/insight/faults.h"
#include "app/insight/health.h"
#include "app/insight/moment.h"
#include "app/routes/insight_parts.h"
#include "app/routes/insight_routes.h"
#include "app/store/reads/panels.h"
#include "app/web/handler.h"

namespace corvale::insight_routes {
namespace {

// Caps what one health report reads, so its cost on the request thread does not grow with the
// length of the record.
constexpr std::size_t HEALTH_ROWS = 4000;
// The moment's rows reach a little past its window on each side.
constexpr double MOMENT_MARGIN_S = 5.0;

// The row nearest in time to `at` that has robot-frame x and y (the earlier on a tie).
Json where_at(const storage::Rows& rows, double at) {
  const storage::Row* nearest = nullptr;
  double best = 0.0;
  for (const storage::Row& row : rows) {
    const auto* x = row.find("x");
    const auto* y = row.find("y");
    std::optional<double> ts = row["ts"].real();
    // A row counts only with a time and a numeric x and y. find gives a null pointer for a column
    // the row lacks, so both pointers are tested before real() is called through them.
    if (x == nullptr || y == nullptr || !x->real() || !y->real() || !ts) continue;
    const double distance = std::fabs(*ts - at);
    // best means nothing until a row is chosen, hence the null test first. The strict comparison
    // keeps the row met first on a tie: for a moment at 100, rows at 98 and 102 are both 2 away
    // and, in time order, the one at 98 stays.
    if (nearest == nullptr || distance < best) {
      nearest = &row;
      best = distance;
    }
  }
  if (nearest == nullptr) return nullptr;
  // The chosen row is only sure to have x, y and ts. An absent latitude or longitude becomes null,
  // as does a blob, so all five keys are sent whatever the row holds.
  auto value = [&](std::string_view column) {
    const sqlite::Value* v = nearest->find(column);
    return v == nullptr || v->is_blob() ? Json(nullptr) : v->to_json();
  };
  return Json{{"x", value("x")},
              {"y", value("y")},
              {"lat", value("latitude")},
              {"lon", value("longitude")},
              {"at", value("ts")}};
}

}  // namespace

void InsightRoutes::faults(handler::Handler& h) {
  const std::string serial = h.scoped_serial().value_or("");
  const std::string key = panel_cache::faults_key(serial);
  if (std::optional<std::string> cached = context_.panels.faults.cached(key)) {
    h.send(200, *cached, "application/json");
    return;
  }
  try {
    const double now = context_.clock.wall();
    std::vector<std::string_view> columns;
    for (const auto& [column, label] : faults::FAULT_COLUMNS) columns.push_back(column);
    const storage::Rows rows =
        storage::reads::rows_with_any(context_.store, serial, columns, now - panel_cache::FAULTS_HISTORY_S);
    const std::vector<faults::Episode> episodes = faults::episodes(rows);
    const double min_seconds = context_.settings.copy().fault_min_seconds;
    Json shown = Json::array();
    // The minimum length thins out the listed faults alone. The summary below is worked out from
    // the full list of episodes, so it can take in short ones that are not listed.
    for (Json& row : faults::significant(faults::group(episodes), min_seconds)) shown.push_back(std::move(row));
    Json answer{{"faults", std::move(shown)},
                {"summary", faults::summarize(episodes, now)},
                {"readings", static_cast<std::int64_t>(rows.size())}};
    std::string body = handler::json_bytes(answer);
    // The cache takes the body before it is moved into the answer; after the move the string could
    // no longer be relied on.
    context_.panels.faults.store(key, body);
    h.send(200, std::move(body), "application/json");
  } catch (const std::exception& error) {
    // A failure is answered with status 200 and an error text. Nothing is put in the cache on this
    // path, so the next request tries to build the history again.
    log::named<"faults">()->error("could not build the fault history: {}", error.what());
    h.send_json(200, Json{{"error", "The fault history could not be read."}});
  }
}

void InsightRoutes::moment(handler::Handler& h) {
  std::optional<double> at;
  if (std::optional<std::string> text = h.query("at")) at = num_text::parse_real(*text);
  // Written as a negated comparison so that NaN is refused too, since NaN > 0.0 is false. A
  // missing parameter, unreadable text, 0 and -5 all get the 400 answer.
  if (!at || !(*at > 0.0)) {
    h.send_json(400, Json{{"error", "Which moment? Pass at=<timestamp>."}});
    return;
  }
  const std::string serial = h.scoped_serial().value_or("");
  // With a margin of 5 seconds, the rows run from 5 seconds before the window opens to 5 seconds
  // after it closes. The window in the answer is given without the margin, while samples counts
  // the rows of the wider span.
  const storage::Rows rows = storage::reads::rows_between(
      context_.store, serial, *at - moment::BEFORE_S - MOMENT_MARGIN_S, *at + moment::AFTER_S + MOMENT_MARGIN_S);
  const std::vector<moment::Finding> found = moment::findings(rows, *at);
  Json list = Json::array();
  for (const moment::Finding& f : found) list.push_back(f.to_json());
  h.send_json(200, Json{{"at", *at},
                        {"samples", static_cast<std::int64_t>(rows.size())},
                        {"summary", moment::summary(found)},
                        {"findings", std::move(list)},
                        {"where", where_at(rows, *at)},
                        {"window", {{"before", moment::BEFORE_S}, {"after", moment::AFTER_S}}}});
}

void InsightRoutes::health(handler::Handler& h) {
  const std::string serial = h.scoped_serial().value_or("");
  storage::Rows rows =
      storage::reads::newest_core_rows(context_.store, serial, health::COLUMNS, static_cast<std::int64_t>(HEALTH_ROWS));
  // The limit has to keep the newest rows, so they are read newest first; turning them round hands
  // build the same rows in time order.
  std::reverse(rows.begin(), rows.end());
  h.send_json(200, health::build(rows, context_.clock.wall()).to_json());
}

}  // namespace corvale::insight_routes
