// Planned routes stored once. A plan_feedback payload repeats its full route every couple
// of seconds while only a progress index moves, so each `cleanPathProgress` entry's `path`
// list is kept once in `plan_paths` under the SHA-1 of its compact JSON and the payload
// holds the reference {"$path": "<40 hex>"} instead. Pure functions, safe from any thread;
// the caller stores and fetches the route rows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"

namespace corvale::plan_routes {

inline constexpr std::string_view REFERENCE_KEY = "$path";

struct Route {
  std::string hash;  // lowercase hexadecimal SHA-1 of `text`
  std::string text;  // the route list as compact JSON
};

struct Slimmed {
  Json payload;               // the payload with every route replaced by its reference
  std::vector<Route> routes;  // in the order of the entries, repeats included
};

// The payload with its routes replaced by references, or absent when no entry of a
// non-empty `cleanPathProgress` list has a list under `path` (nothing to slim).
std::optional<Slimmed> slim(const Json& payload);

// The compressed route row of a hash, or absent when there is none.
using Fetch = std::function<std::optional<std::string>(const std::string& hash)>;

// The payload with every reference replaced by its route (an empty list when the row is
// missing); the payload itself when it holds no reference. Throws ValueError for a route
// row that does not inflate and parse.
Json restore(const Json& payload, const Fetch& fetch);

}  // namespace corvale::plan_routes
