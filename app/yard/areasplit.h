// Saving the new half of a split work area and copying the source area's per-head settings
// onto the new id. The one failure designed against is writing one area's settings onto
// another's id: the new id must be the only one new since the save and carry the name sent,
// nothing is guessed, and each head counts as copied only after a read-back equal to the
// source. Once the area is saved every copy failure is reported in the result, never raised.
// Runs on the caller's editor; the caller holds the editor session's lock.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json.h"
#include "terrasculpt/editor.h"

namespace corvale::areasplit {

// The heads whose settings are copied, in this order.
inline constexpr std::array<std::string_view, 4> HEADS = {"mower", "snow", "blower", "sam"};
// The key on a split half naming the area it was cut from; it never reaches the robot.
inline constexpr std::string_view LINEAGE = "cv_from";

// The half has no outline; nothing was saved.
class SplitRefused : public ValueError {
 public:
  using ValueError::ValueError;
  std::string_view kind() const noexcept override { return "SplitRefused"; }
};

// Whether two settings records hold the same members with the same values, in any order.
bool same_members(const Json& a, const Json& b);

// {"id" (null unless identified for certain), "saved", "copied", "skipped": [{"head", "why"}],
// "why" only when no copy was attempted}.
Json apply(terrasculpt::Editor& editor, const Json& area, std::int64_t source_id,
           const std::vector<std::string_view>& heads = {HEADS.begin(), HEADS.end()});

}  // namespace corvale::areasplit
