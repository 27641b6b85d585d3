/*
 * Hands the two weather requests straight to the feed, held by reference, and answers 200 with
 * whatever it returns.
 */
#include "app/routes/weather_routes.h"

#include "app/web/handler.h"

namespace corvale::weather_routes {

void register_routes(routes::Table& table, weather_feed::WeatherFeed& feed) {
  table.get("/api/weather", [&feed](handler::Handler& h) { h.send_json(200, feed.now()); });
  table.post("/api/weather/test", [&feed](handler::Handler& h) { h.send_json(200, feed.test(h.body())); });
}

}  // namespace corvale::weather_routes
