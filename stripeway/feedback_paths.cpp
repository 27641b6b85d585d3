#include "stripeway/feedback_paths.h"

#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/base/codec.h"
#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "stripeway/loose.h"

namespace stripeway {
namespace {

constexpr std::string_view REFERENCE_KEY = "$path";

using Route = std::shared_ptr<Json>;  // shared between the digest cache and the zones it is fullest for

const Json& work_areas(const Json& map_data) {
  static const Json none = Json::array();
  const Json& areas = corvale::member_or_null(map_data, "areas");
  return areas.is_array() ? areas : none;
}

// Null, 0 and false leave an entry in play; any other count of cleanings means the zone is
// already being worked again and its route is no plan.
bool no_cleanings(const Json& clean_times) {
  if (clean_times.is_null()) return true;
  if (clean_times.is_boolean()) return !clean_times.get<bool>();
  return clean_times.is_number() && clean_times.get<double>() == 0.0;
}

// The stored route of a reference, or null when it is missing or does not inflate and parse to a
// list. Routes repeat in every payload of a plan, so each digest is resolved once per call.
class StoredRoutes {
 public:
  explicit StoredRoutes(const FetchPath& fetch) : fetch_(fetch) {}

  Route resolve(const std::string& digest) {
    auto [slot, fresh] = cache_.try_emplace(digest);
    if (fresh) slot->second = load(digest);
    return slot->second;
  }

  void clear() { cache_.clear(); }

 private:
  Route load(const std::string& digest) const {
    std::optional<std::string> bytes = fetch_(digest);
    if (!bytes) return nullptr;
    std::optional<std::string> text = corvale::codec::inflate(*bytes);
    if (!text) return nullptr;
    Json route;
    try {
      route = corvale::json_text::parse(*text);
    } catch (const corvale::ValueError&) {
      return nullptr;
    }
    if (!route.is_array()) return nullptr;
    return std::make_shared<Json>(std::move(route));
  }

  const FetchPath& fetch_;
  std::unordered_map<std::string, Route> cache_;
};

class Fullest {
 public:
  explicit Fullest(const FetchPath& fetch) : stored_(fetch), can_fetch_(static_cast<bool>(fetch)) {}

  void add_payload(std::string_view payload) {
    Json message;
    try {
      message = corvale::codec::decode(payload);
    } catch (const std::exception&) {
      return;
    }
    if (!message.is_object()) return;
    auto progress = message.find("cleanPathProgress");
    if (progress == message.end() || !progress->is_array()) return;
    for (Json& entry : *progress) add_entry(entry);
  }

  std::map<std::int64_t, Json> take() {
    stored_.clear();  // so that a route fullest for one zone only is moved, not copied
    std::map<std::int64_t, Json> out;
    for (auto& [zone, route] : zones_) out.emplace(zone, route.use_count() == 1 ? std::move(*route) : *route);
    return out;
  }

 private:
  void add_entry(Json& entry) {
    if (!entry.is_object()) return;
    auto clean_times = entry.find("clean_times");
    if (clean_times != entry.end() && !no_cleanings(*clean_times)) return;
    auto id = entry.find("id");
    if (id == entry.end() || id->is_null()) return;
    std::int64_t zone = whole_number_or_throw(*id, "zone id");
    auto path = entry.find("path");
    if (path == entry.end()) return;
    if (path->is_array()) {
      if (better(zone, path->size())) zones_[zone] = std::make_shared<Json>(std::move(*path));
      return;
    }
    Route route = referenced(*path);
    if (route && better(zone, route->size())) zones_[zone] = std::move(route);
  }

  Route referenced(const Json& path) {
    if (!can_fetch_) return nullptr;
    const Json& digest = corvale::member_or_null(path, REFERENCE_KEY);
    if (!digest.is_string() || digest.get_ref<const std::string&>().empty()) return nullptr;
    return stored_.resolve(digest.get_ref<const std::string&>());
  }

  // Only element counts are compared: on a tie the route met first stays.
  bool better(std::int64_t zone, std::size_t points) const {
    if (points == 0) return false;
    auto known = zones_.find(zone);
    return known == zones_.end() || points > known->second->size();
  }

  StoredRoutes stored_;
  bool can_fetch_;
  std::map<std::int64_t, Route> zones_;
};

}  // namespace

std::map<std::int64_t, Json> paths_from_feedback(std::span<const std::string> rows, const FetchPath& fetch_path) {
  Fullest fullest(fetch_path);
  for (const std::string& payload : rows) fullest.add_payload(payload);
  return fullest.take();
}

std::vector<std::int64_t> mower_area_ids(const Json& map_data) {
  std::vector<std::int64_t> ids;
  for (const Json& area : work_areas(map_data)) {
    if (!area.is_object()) continue;
    auto id = area.find("id");
    if (id == area.end()) continue;
    if (std::optional<std::int64_t> number = whole_number(*id)) ids.push_back(*number);
  }
  return ids;
}

std::optional<double> area_size(const Json& map_data, const Json& area_id) {
  for (const Json& area : work_areas(map_data)) {
    if (!area.is_object()) continue;
    auto id = area.find("id");
    if (id == area.end()) continue;
    std::optional<std::int64_t> record = whole_number(*id);
    std::optional<std::int64_t> wanted = whole_number(area_id);
    if (!record || !wanted || *record != *wanted) continue;
    std::optional<double> size = loose_real(corvale::member_or_null(area, "area"));
    if (size && *size > 0.0) return size;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace stripeway
