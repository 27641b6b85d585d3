#include "app/outside/radar.h"

#include <cctype>
#include <cmath>
#include <string>

namespace corvale::radar {
namespace {

bool imperial(std::string_view units) {
  if (units.size() < 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::tolower(static_cast<unsigned char>(units[i])) != "imp"[i]) return false;
  }
  return true;
}

}  // namespace

Json spans(std::string_view units) {
  Json out = Json::array();
  if (imperial(units)) {
    for (int miles : SPANS_MILES) {
      const double km = std::round(miles * KM_PER_MILE * 1000.0) / 1000.0;
      out.push_back({{"km", km}, {"label", std::to_string(miles) + " miles"}});
    }
    return out;
  }
  for (int km : SPANS_KM) out.push_back({{"km", km}, {"label", std::to_string(km) + " km"}});
  return out;
}

}  // namespace corvale::radar
