// The trouble panel: trouble spots and obstructions over the robot's whole record, and the
// journeys home that struggled within the page's window. Each part that fails is logged and
// left empty; the answer is cached per robot and window.
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/insight/obstructions.h"
#include "app/insight/trouble.h"
#include "app/mapping/homeward_history.h"
#include "app/mapping/mapping_page.h"
#include "app/routes/insight_parts.h"
#include "app/routes/insight_routes.h"
#include "app/web/handler.h"

namespace corvale::insight_routes {
namespace {

using parts::optional_json;

// Puts a spot into the shape the page reads, with measures and sentence in the same units. The
// share is rounded to three places with ties to even, so 0.0625 goes out as 0.062; an unknown
// area, distance or bearing goes out as null.
Json spot_json(const trouble::Spot& spot, const std::string& units) {
  const trouble::Spot::Measures m = spot.measures(units);
  return Json{{"area", spot.area ? Json(*spot.area) : Json(nullptr)},
              {"sentence", spot.sentence(units)},
              {"badPasses", spot.bad_passes},
              {"passes", spot.passes},
              {"share", num_text::round_half_even(spot.share(), 3)},
              {"kind", spot.kind},
              {"category", spot.category()},
              {"east", spot.east},
              {"north", spot.north},
              {"size", m.size},
              {"away", m.away ? Json(*m.away) : Json(nullptr)},
              {"bearing", spot.bearing ? Json(*spot.bearing) : Json(nullptr)},
              {"stopped", spot.stopped}};
}

// Takes feet as a flag where spot_json takes the name of the units, so the caller passes the
// opposite of metric. The share is rounded to a whole number with ties to even: 12.5 gives 12 and
// 13.5 gives 14.
Json obstruction_json(const obstructions::Obstruction& o, bool feet) {
  return Json{{"east", o.east},
              {"north", o.north},
              {"stretch", o.stretch(feet)},
              {"visits", o.visits},
              {"share", static_cast<std::int64_t>(num_text::round_half_even(o.share, 0))},
              {"sentence", o.sentence(feet)}};
}

}  // namespace

void InsightRoutes::trouble(handler::Handler& h) {
  const std::string robot = h.robot().value_or("");
  const handler::Window window = h.window();
  // A JSON array keeps the parts of the key apart whatever characters they contain, and an unset
  // bound is written as null, which cannot be confused with a bound of 0. The label and raw value
  // belong to the key too, so windows with equal bounds but different wording get separate
  // entries.
  const std::string key = json_text::compact(
      Json::array({robot, optional_json(window.since), optional_json(window.until), window.label, window.raw}));
  if (std::optional<std::string> cached = context_.panels.trouble.cached(key)) {
    h.send(200, *cached, "application/json");
    return;
  }
  // One copy serves the whole answer, so a settings change halfway through cannot mix feet and
  // metres between its parts.
  const config::Settings settings = context_.settings.copy();
  const bool metric = settings.units == "metric";
  const storage::Serial serial = robot.empty() ? storage::Serial() : storage::Serial(robot);
  const mapping::View view = context_.whole_record_view(robot);

  Json spots = Json::array();
  try {
    for (const trouble::Spot& spot : mapping::trouble_spots(context_.pipeline, view, context_.store))
      spots.push_back(spot_json(spot, settings.units));
  } catch (const std::exception& error) {
    log::named<"trouble">()->error("could not work out trouble spots: {}", error.what());
    // The failure may come after some spots were added, so the list is emptied again rather than
    // sent half filled.
    spots = Json::array();
  }
  Json homeward = Json::array();
  try {
    // Assigned only once the call has returned, so a failure leaves the empty array from above and
    // the handler below has nothing to reset.
    homeward = mapping::homeward_history(context_.store, context_.pipeline.origins(), context_.db, serial,
                                         {window.since, window.until}, context_.clock.wall(), metric);
  } catch (const std::exception& error) {
    log::named<"trouble">()->error("could not work out homeward runs: {}", error.what());
  }
  Json shown = Json::array();
  std::int64_t more = 0;
  try {
    // Holding the shared pointer keeps the map inputs alive while find reads their cells.
    std::shared_ptr<const mapping::MapInputs> inputs = context_.pipeline.map_inputs(view, &context_.store, false);
    const std::vector<obstructions::Obstruction> found = obstructions::find(inputs->rtk_map.cells);
    for (std::size_t i = 0; i < found.size() && i < obstructions::SHOW_AT_MOST; ++i)
      shown.push_back(obstruction_json(found[i], !metric));
    // Counts what the list leaves out: with a limit of 5, 7 found would show 5 and report 2 more.
    // The sizes are unsigned, so they are compared before subtracting; 3 - 5 would wrap round to a
    // huge number.
    more = static_cast<std::int64_t>(
        found.size() > obstructions::SHOW_AT_MOST ? found.size() - obstructions::SHOW_AT_MOST : 0);
  } catch (const mapping::NoDataYet&) {
    // Nothing positioned yet: no grid, so nothing in the way either.
  } catch (const std::exception& error) {
    // A record with nothing positioned was caught above and is not logged. For other failures the
    // list and the count are reset together, so the page is never told of more obstructions than a
    // list it did not get.
    log::named<"trouble">()->warn("could not work out obstructions: {}", error.what());
    shown = Json::array();
    more = 0;
  }
  std::string body = handler::json_bytes(Json{{"obstructions", std::move(shown)},
                                              {"obstructionsMore", more},
                                              {"homeward", std::move(homeward)},
                                              {"spots", std::move(spots)},
                                              {"minPasses", trouble::MIN_PASSES}});
  // Stored before the send because the send moves the body away.
  context_.panels.trouble.store(key, body);
  h.send(200, std::move(body), "application/json");
}

}  // namespace corvale::insight_routes
