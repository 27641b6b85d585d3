/*
 * Answers the map page's requests by handing them to the yard or to the aerial view code, and
 * records that the introduction was read. Map data travels with its version in a header, which a
 * page sends back to learn whether its copy still holds. The photo and its record are both looked
 * up through aerial_query and aerial_services, so the same request parameters lead both to the
 * same choice.
 */
#include "app/routes/map_routes.h"

#include "app/base/log.h"
#include "app/routes/page_scope.h"
#include "app/web/handler.h"
#include "app/yard/aerial_view.h"

namespace corvale::map_routes {
namespace {

constexpr std::string_view JSON_TYPE = "application/json";

std::string core_of(handler::Handler& h) { return h.scoped_serial().value_or(""); }

void data(handler::Handler& h, yard::Yard& yard) {
  try {
    page_cache::Versioned answer = yard.current_data_versioned(core_of(h), page_scope::window_of(h));
    web::Headers extra{{std::string(DATA_VERSION_HEADER), answer.version}};
    // The comparison comes after the answer has been fetched, so a match saves sending the body,
    // not obtaining it. The version header goes out in both cases.
    bool unchanged = h.request().headers.value(DATA_HAVE_HEADER) == answer.version;
    h.send(200, unchanged ? std::string(UNCHANGED_BODY) : std::move(answer.body), JSON_TYPE, std::move(extra));
  } catch (const mapping::NoDataYet& nothing) {
    // An empty record is a normal state for the page to show, so it gets status 200 with a
    // message, and no version header.
    h.send_json(200, {{"empty", true}, {"message", nothing.what()}});
  }
}

aerial_view::AerialQuery aerial_query(handler::Handler& h) {
  aerial_view::AerialQuery query;
  query.source = h.query("source");
  query.all_cores = h.query("scope") == "all";
  query.aspect = h.query("a").value_or("");
  // With scope=all the core stays unset, even if the request names a robot.
  if (!query.all_cores) query.core = core_of(h);
  return query;
}

aerial_view::Services aerial_services(const MapServer& server) {
  // The watched serials are asked for on each request, so a changed list takes effect without
  // registering the routes again.
  return {server.yard.framing(), server.site.data_dir, server.watched_serials()};
}

void aerial(handler::Handler& h, const MapServer& server) {
  h.send_json(200, aerial_view::aerial_record(aerial_services(server), server.site.settings.copy(), aerial_query(h)));
}

void aerial_png(handler::Handler& h, const MapServer& server) {
  std::optional<std::string> photo =
      aerial_view::aerial_png(aerial_services(server), server.site.settings.copy(), aerial_query(h));
  if (!photo) {
    h.send(404, "", "image/png");
    return;
  }
  h.send(200, std::move(*photo), "image/png");
}

void align(handler::Handler& h, const MapServer& server) {
  aerial_view::Answer answer = aerial_view::align(server.site.settings, h.body(), core_of(h));
  h.send_json(answer.status, answer.body);
}

void acknowledge(handler::Handler& h, const MapServer& server) {
  try {
    server.site.settings.change_and_save([](config::Settings& s) { s.intro_acknowledged = true; });
  } catch (const std::exception& error) {
    // A failed save is only logged; the pages are still dropped and the page still gets its ok.
    log::named<"pages">()->warn("could not save the acknowledgment: {}", error.what());
  }
  // The next map page is built without the introduction; the map data stays.
  server.yard.pages().drop_pages();
  h.send_json(200, {{"ok", true}});
}

}  // namespace

void register_routes(routes::Table& table, const MapServer& server) {
  // Handlers that need just the yard capture a reference to the Yard itself, which outlives the
  // table. The others copy the MapServer, because the parameter may be gone once this function
  // returns.
  yard::Yard& yard = server.yard;
  table.get("/api/data", [&yard](handler::Handler& h) { data(h, yard); });
  table.get("/api/position", [&yard](handler::Handler& h) { h.send_json(200, yard.position(core_of(h))); });
  table.get("/api/aerial", [server](handler::Handler& h) { aerial(h, server); });
  table.get(
      "/aerial.png", [server](handler::Handler& h) { aerial_png(h, server); }, routes::Access::wall);
  table.post("/api/aerial/align", [server](handler::Handler& h) { align(h, server); });
  table.post("/api/acknowledge", [server](handler::Handler& h) { acknowledge(h, server); });
}

}  // namespace corvale::map_routes
