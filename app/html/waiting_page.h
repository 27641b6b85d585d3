// The page shown at "/" instead of the map while there is nothing to draw: the owner's
// sentence saying why, or, for a picked period with no positions, which period it was and
// a way back to everything. Without a picked period its script polls the recorder status
// every 5 s and reloads once the map data has something; the robot's label goes into the
// page as text, never as markup. A pure function, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvale::waiting_page {

inline constexpr int POLL_MS = 5000;

// `empty_range` is the label of the picked period that has no positions (absent: no period
// was picked); `backwards` says that period ends before it starts.
std::string render(std::string_view message, const std::optional<std::string>& empty_range, bool backwards);

}  // namespace corvale::waiting_page
