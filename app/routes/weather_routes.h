// The weather routes of the map page and the settings page: GET /api/weather answers the
// kept reading at once and never waits for a weather service; POST /api/weather/test fetches
// one reading with the values the owner typed and keeps nothing. The feed must outlive the
// route table.
#pragma once

#include "app/web/routes.h"
#include "app/yard/weather_feed.h"

namespace corvale::weather_routes {

void register_routes(routes::Table& table, weather_feed::WeatherFeed& feed);

}  // namespace corvale::weather_routes
