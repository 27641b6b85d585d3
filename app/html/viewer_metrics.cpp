/*
 * Defines the table of map layers and turns it, and the colour ramps, into JSON for the page. One
 * table drives both sides: viewer_data looks up each cell's values by the keys here, and
 * metrics_json() sends the wording, number format and colouring rules under the same keys.
 * page_document() calls metrics_json() once and ramp_json() once for each of the four ramps. The
 * tables are constant data with static lifetime, so the string views and spans in them stay valid
 * for the whole run and the functions need no locking.
 */
#include "app/html/viewer_metrics.h"

namespace corvale::viewer {
namespace {

// Both members are text, so no code here compares them with a cell's value; they only inform the
// reader. The rows run from the strongest signal to the weakest, -51 to -78, in line with the
// layer's rule that less negative is better. Metric::scale is a span over this array and owns
// nothing, so the array must keep static lifetime or the table would point at dead storage.
constexpr std::array<ScaleFigure, 3> HALOW_SCALE = {{
    {"-51", "within 160 ft of the Data Center"},
    {"-69", "at 490 ft"},
    {"-78", "beyond 650 ft"},
}};

// The length is part of the type, so adding a row means raising the 2 as well; the span in the
// table takes its length from the array and needs no change. A value may be a range or a single
// figure, since it is sent as text.
constexpr std::array<ScaleFigure, 2> CELLULAR_SCALE = {{
    {"127 to 680 ft", "from the Data Center, where every fallback fell"},
    {"604 ft", "median distance from the Data Center"},
}};

// Shared by four layers whose high and low ends are both normal. The text alone changes no
// colouring: each of those layers also sets neutral, which makes the colour follow the value.
constexpr std::string_view NOT_A_FAULT = "Neither end is a fault.";

}  // namespace

// Designated initialisers must follow the field order of Metric, and fields left out take its
// defaults, such as the blue palette. A key also names the cell field that values_of() averages,
// except for degraded and gga_sats, so renaming one changes the lookup as well as the page's key.
// The count is fixed in the type: an extra entry does not compile, but a missing one leaves a
// blank layer at the end. With zero_is_nothing, floor sets the cut: on_cellular hides 0 and draws
// 1, obstacle_near hides 50 and draws 51.
const std::array<Metric, 20> METRICS = {{
    {.key = "degraded",
     .label = "Position degraded",
     .unit = "%",
     .description = "Share of samples in this cell where the position was worse than a fixed solution.",
     .high_is_worse = true,
     .caveat = "Usually a blocked sky rather than a correction fault.",
     .decimals = 1},
    {.key = "odom_confidence",
     .label = "RTK quality",
     .unit = "",
     .description = "The robot's own 0-1 score, shown as RTK Quality in Yarbo's diagnostics, where above 0.9 is "
                    "called a strong lock.",
     .high_is_worse = false,
     .reading = "It tracks the dual-antenna HEADING solution rather than position. Above 0.9 the heading is valid "
                "99% of the time with a DOP near 1; below 0.2 it is valid 45% of the time with a DOP around 43.",
     .caveat = "Position stays fixed either way, which is why this can read 0.1 while the robot is placed to the "
               "centimetre. Low here means it is unsure which way it is pointing, not where it is.",
     .decimals = 3},
    {.key = "halow_rssi",
     .label = "Link to Data Center",
     .unit = " dBm",
     .description = "How well the robot could hear its Data Center from here: the HaLow radio between the Core and "
                    "the Data Center it lives on. Measured across one property the signal falls about 27 dB from "
                    "one end to the other.",
     .high_is_worse = false,
     .reading = "Less negative is better, and about -75 dBm is where it starts to give way: ground that never lost "
                "the link averages -56 here, ground that did averages -78.",
     .caveat = "This is a radio map, not a navigation one. Position accuracy is unaffected by it, because the RTK "
               "corrections survive the fall back to cellular.",
     .scale = HALOW_SCALE,
     .decimals = 0},
    {.key = "on_cellular",
     .label = "Fell back to cellular",
     .unit = "%",
     .description = "How often the robot gave up on the Data Center radio here and used the mobile network instead.",
     .high_is_worse = true,
     .reading = "This is the layer to act on. Each fallback is roughly half a minute during which nothing can reach "
                "the machine, not the Yarbo app and not this recorder, and it is running on your data plan rather "
                "than your own radio.",
     .caveat = "The fix is physical: move the Data Center, raise it, or clear what stands between it and the ground "
               "shown here.",
     .scale = CELLULAR_SCALE,
     .decimals = 0,
     .zero_is_nothing = true,
     .floor = 0.0,
     .palette = "alert"},
    {.key = "slope",
     .label = "Slope",
     .unit = "\u00b0",
     .description = "How steeply the machine was tilted, pitch and camber combined.",
     .high_is_worse = false,
     .caveat = "This is terrain rather than a fault, so neither end is called bad. It is worth laying beside the "
               "other layers, because a slope is a good explanation for where a robot slips, works hardest, or "
               "misses.",
     .decimals = 1,
     .neutral = true},
    {.key = "wheel_imbalance",
     .label = "Wheel load gap",
     .unit = "A",
     .description = "The difference in current drawn by the two drive wheels.",
     .high_is_worse = true,
     .reading = "Both working hard is a hill; one working much harder than the other is a rut, a curb, or "
                "something dragging. The gap is the tell, not the total.",
     .decimals = 2},
    {.key = "baseline_error",
     .label = "Heading geometry",
     .unit = "m",
     .description = "The two GNSS antennas are bolted 39.4 cm apart, so the robot's own measurement of that distance "
                    "should never change.",
     .high_is_worse = true,
     .reading = "Where it does, the heading solution is not merely uncertain but wrong, and a wrong heading is what "
                "a low RTK quality score is actually reporting.",
     .decimals = 3},
    {.key = "rtcm_age",
     .label = "Correction age",
     .unit = "s",
     .description = "Age of the RTK correction stream.",
     .high_is_worse = true,
     .reading = "High values mean corrections are arriving late: a network problem, not a sky problem.",
     .decimals = 2},
    {.key = "gga_sats",
     .label = "Satellites",
     .unit = "",
     .description = "Satellites used in the position solution.",
     .high_is_worse = false,
     .reading = "Low is bad, so this scale is inverted to keep the bad end consistent with the other metrics.",
     .decimals = 1},
    {.key = "gga_hdop",
     .label = "HDOP",
     .unit = "",
     .description = "Horizontal dilution of precision: geometric quality of the satellite spread.",
     .high_is_worse = true,
     .reading = "Lower is better.",
     .decimals = 2},
    {.key = "sv_multi_freq",
     .label = "L2 satellites",
     .unit = "",
     .description = "Satellites tracked on a second frequency (L1+L2).",
     .high_is_worse = false,
     .reading = "Dual-frequency is what lets the receiver cancel ionospheric error and hold a fixed solution. Where "
                "this drops, RTK gets fragile even if the plain satellite count still looks healthy.",
     .decimals = 1},
    {.key = "sv_tracked",
     .label = "Satellites tracked",
     .unit = "",
     .description = "Satellites the receiver can see, before any are rejected.",
     .high_is_worse = false,
     .reading = "Compare with the count actually used to spot places where signals arrive but are not trusted: "
                "reflections off a wall, typically.",
     .decimals = 1},
    {.key = "heading_error",
     .label = "Heading quality",
     .unit = " m",
     .description = "How far the computed distance between the two GPS antennas departs from its true 0.393 m.",
     .high_is_worse = true,
     .reading = "They are bolted to the machine, so any departure is the receiver resolving the carrier phase to the "
                "wrong integer.",
     .caveat = "A sharper signal than the reported solution type, which sometimes claims a fix on a wrong answer.",
     .decimals = 3},
    {.key = "altitude",
     .label = "Elevation",
     .unit = "",
     .description = "Height above the ellipsoid from the GPS receiver.",
     .high_is_worse = true,
     .caveat = "Neither end is good or bad. It maps the slope of the ground, which is worth having beside the places "
               "the robot struggles.",
     .decimals = 1,
     .neutral = true},
    {.key = "blade_load",
     .label = "Blade load",
     .unit = " A",
     .description = "Current drawn by the cutting motors, averaged across the deck.",
     .high_is_worse = true,
     .reading = "Higher means the blades are working harder, so this is effectively a map of how thick the grass is.",
     .caveat = NOT_A_FAULT,
     .decimals = 2,
     .neutral = true},
    {.key = "ground_speed",
     .label = "Ground speed",
     .unit = " m/s",
     .description = "Mean wheel speed.",
     .high_is_worse = true,
     .reading = "Slow patches are usually turns, thick grass or a slope.",
     .caveat = NOT_A_FAULT,
     .decimals = 2,
     .neutral = true},
    {.key = "blade_right_rpm",
     .label = "Blade RPM",
     .unit = " rpm",
     .description = "How fast the cutting blades were spinning.",
     .high_is_worse = true,
     .reading = "It holds fairly steady while cutting and dips under a heavy load, so it pairs with blade load as a "
                "read on thick grass.",
     .caveat = NOT_A_FAULT,
     .decimals = 0,
     .neutral = true},
    {.key = "ambient_temp",
     .label = "Machine temperature",
     .unit = " \u00b0C",
     .description = "The robot's own onboard ambient sensor, mapped where it was recorded.",
     .high_is_worse = true,
     .reading = "Warm spots are usually sun and time of day rather than a fault.",
     .caveat = NOT_A_FAULT,
     .decimals = 0,
     .neutral = true,
     .celsius = true},
    {.key = "obstacle_near",
     .label = "Obstacle detections",
     .unit = "%",
     .description = "Places where the sensors picked something up on more than half the passes: a wall, a trunk, the "
                    "dock.",
     .high_is_worse = true,
     .reading = "A single detection can be anything, so only what recurs is drawn; everywhere else is left blank.",
     .decimals = 0,
     .neutral = true,
     .zero_is_nothing = true,
     .floor = 50.0,
     .palette = "alert"},
    {.key = "sv_tracking_margin",
     .label = "Unused satellites",
     .unit = "",
     .description = "Tracked but rejected from the solution.",
     .high_is_worse = true,
     .reading = "A margin that collapses toward zero means the receiver has nothing in reserve, and is usually the "
                "warning that precedes a dropout.",
     .decimals = 1},
}};

// Walks METRICS in order, so a layer's position in the JSON is its position in the table. All
// fields are written for each layer, defaults included: slope has no reading, so it is sent as an
// empty string, and the page never meets a missing key. The list is built anew on each call.
Json metrics_json() {
  Json list = Json::array();
  for (const Metric& metric : METRICS) {
    // Begun as an explicit array so that a layer without figures sends an empty list; only
    // halow_rssi and on_cellular have any.
    Json scale = Json::array();
    for (const ScaleFigure& figure : metric.scale) scale.push_back({{"v", figure.value}, {"c", figure.caption}});
    // These names are a contract with the page script, which the compiler cannot check, so
    // renaming one here needs the same change there. Numbers and flags keep their JSON types:
    // obstacle_near sends floor as 50.0 and zeroIsNothing as true, not as text.
    list.push_back({{"key", metric.key},
                    {"label", metric.label},
                    {"unit", metric.unit},
                    {"description", metric.description},
                    {"reading", metric.reading},
                    {"caveat", metric.caveat},
                    {"scale", scale},
                    {"highIsWorse", metric.high_is_worse},
                    {"decimals", metric.decimals},
                    {"neutral", metric.neutral},
                    {"zeroIsNothing", metric.zero_is_nothing},
                    {"floor", metric.floor},
                    {"palette", metric.palette},
                    {"celsius", metric.celsius}});
  }
  return list;
}

// Keeps the ramp's order, so index 0 in the JSON is step 0. RAMP_LIGHT comes out as six strings
// from #cde2fb to #104281, while RAMP_DARK starts at #0d366b and ends at #cde2fb: low steps are
// pale in one and deep in the other, so the two cannot be swapped.
Json ramp_json(const Ramp& ramp) {
  Json list = Json::array();
  for (std::string_view colour : ramp) list.push_back(colour);
  return list;
}

}  // namespace corvale::viewer
