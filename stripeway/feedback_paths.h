// What the library reads of recorded plan feedback and of the yard map: each zone's fullest
// planned route, the map's work-area ids, and one work area's size. The robot resends only the
// part of a route still ahead of it, so the longest snapshot of a zone is the route as planned.
// Pure functions over their arguments (fetch_path runs on the calling thread), safe from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/base/json.h"

namespace stripeway {

using corvale::Json;

// The stored route bytes (the route list as compact JSON, zlib-compressed) under a digest, or
// absent when the recording has none.
using FetchPath = std::function<std::optional<std::string>(const std::string& digest)>;

// Zone id to that zone's longest route (its points as decoded), from raw plan-feedback payloads
// (zlib-compressed or plain JSON) taken in the order given: on equal lengths the route met first
// stays, so a caller passing the newest payloads first gets the newest. An entry counts when it
// is a record, its "clean_times" is absent, null or 0, its "id" is present and not null, and its
// "path" is a non-empty list or a reference {"$path": digest} that `fetch_path` answers with a
// stored list. Payloads that do not decode and references that do not resolve are passed over;
// an "id" that is no whole number throws ConversionError and nothing is returned. Each digest is
// fetched and parsed once per call.
std::map<std::int64_t, Json> paths_from_feedback(std::span<const std::string> rows, const FetchPath& fetch_path = {});

// The work-area ids of a yard map in map order, repeats kept; records without a whole-number
// "id" are passed over.
std::vector<std::int64_t> mower_area_ids(const Json& map_data);

// The "area" (square metres) of the first work area whose id is `area_id`, when it reads as a
// number above 0; absent otherwise, and when `area_id` is no whole number.
std::optional<double> area_size(const Json& map_data, const Json& area_id);

}  // namespace stripeway
