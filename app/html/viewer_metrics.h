// The map layers that can colour the coverage grid (`METRICS`, in button, column and
// tooltip order; the first is the layer a page opens on) and the four colour ramps, step 0
// the good end. Immutable constants, safe from any thread.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "app/base/json.h"

namespace corvale::viewer {

// One figure measured on one property, shown under the layer's explainer.
struct ScaleFigure {
  std::string_view value;
  std::string_view caption;
};

struct Metric {
  std::string_view key;          // the cell value's key; the name kept in the page's URL fragment
  std::string_view label;        // button text, column heading, tooltip row name
  std::string_view unit;         // written straight after a value (some begin with a blank)
  std::string_view description;  // lead sentence of the explainer
  bool high_is_worse = true;
  std::string_view reading{};  // "How to read it"; empty hides the box
  std::string_view caveat{};   // "Worth knowing"; empty hides the box
  std::span<const ScaleFigure> scale{};
  int decimals = 2;
  bool neutral = false;          // neither end is bad: colour follows the value
  bool zero_is_nothing = false;  // cells at or below `floor` are not drawn
  double floor = 0.0;
  std::string_view palette = "blue";  // "blue" or "alert"
  bool celsius = false;               // a temperature in °C, shown in the reader's scale
};

extern const std::array<Metric, 20> METRICS;

using Ramp = std::array<std::string_view, 6>;
inline constexpr Ramp RAMP_LIGHT = {"#cde2fb", "#9ec5f4", "#6da7ec", "#3987e5", "#256abf", "#104281"};
inline constexpr Ramp RAMP_DARK = {"#0d366b", "#184f95", "#256abf", "#3987e5", "#6da7ec", "#cde2fb"};
inline constexpr Ramp RAMP_ALERT_LIGHT = {"#ffd6d6", "#ffb0b0", "#f58585", "#e05555", "#c22b2b", "#8f1212"};
inline constexpr Ramp RAMP_ALERT_DARK = {"#8f4044", "#a83c42", "#c23d43", "#d94046", "#ef474d", "#ff5f5f"};

// The page document's `metrics` list: one record per metric with camel-case keys.
Json metrics_json();

// A ramp as a JSON list of its six colours.
Json ramp_json(const Ramp& ramp);

}  // namespace corvale::viewer
