// What a plan must pass before it is written to the robot, the owner sentences for a
// write the robot did not take, the scheduler programs that chain a plan, and the natural
// order plan and area names are listed in ("Zones 9-12" before "Zones 10-12", case
// ignored by full Unicode case folding). Pure functions, safe from any thread; validate
// reports a refusal by throwing PlanRefused, whose text is the sentence to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json.h"

namespace corvale::plan {

// NAME_MAX itself is a POSIX macro.
inline constexpr std::size_t PLAN_NAME_MAX = 60;
inline constexpr std::size_t AREAS_MAX = 64;

class PlanRefused : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "plan_refused"; }
};

// White space squeezed to single spaces and the ends trimmed; empty for a name that is
// absent or not a text.
std::string clean_name(const Json& name);

// The record to write ({name, areaIds, enable_self_order}; the caller adds the id), or
// PlanRefused. `area_ids`: every area id of the stored map; `existing`: the robot's plans;
// `plan_id`: the plan being renamed, absent for a new one.
Json validate(const Json& plan, const std::set<std::int64_t>& area_ids, const Json& existing = Json::array(),
              const std::optional<Json>& plan_id = std::nullopt);

// Names of the scheduler programs whose `plans` chain plan_id ("a program" for one
// without a name); empty when plan_id does not read as a whole number.
std::vector<std::string> programs_using(const Json& plan_id, const Json& programs);

// The sentence for a plan write the robot answered but did not keep.
std::string write_not_taken(bool deleting, std::string_view refused = "");

// The natural sort key of a name: trimmed, case folded, cut into digit runs (compared by
// value, before letters at the same place) and other runs; the untrimmed text breaks ties.
class SortKey {
 public:
  explicit SortKey(std::string_view name);
  bool operator<(const SortKey& other) const;
  bool operator==(const SortKey& other) const;

 private:
  struct Part {
    bool digits = false;
    std::string text;  // digits without leading zeros, or the folded run
    auto operator<=>(const Part&) const = default;
  };
  std::vector<Part> parts_;
  std::string raw_;
};

SortKey sort_key(std::string_view name);

// A sorted copy of a list: objects by the natural key of their `key` member (absent sorts
// as empty), texts by themselves, other items by their JSON text. Nothing is dropped.
Json by_name(const Json& items, std::string_view key = "name");

}  // namespace corvale::plan
