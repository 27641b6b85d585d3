// Settings that belong to one robot rather than the install, in maps of the record keyed by serial
// (the empty text for a robot without one yet): mowing direction (`stripeway_cores`), the aerial
// photo's nudge (`aerial_offsets`) and seasonal cutting heights (`season_cores`). Values written
// here persist with the next save. Nothing here locks: change a record through LiveSettings when
// others share it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "app/settings/config.h"

namespace corvale::config {

struct StripewayCoreField {
  std::string_view key;
  Json default_value;
};

// The keys of one robot's mowing-direction map with their defaults, in the order of as_dict.
extern const std::array<StripewayCoreField, 14> STRIPEWAY_CORE_FIELDS;

// Build switch: when true the feature is withdrawn and `enabled` reads false everywhere.
inline constexpr bool STRIPEWAY_WITHDRAWN = false;

// A live view of one robot's entry in `stripeway_cores`. It holds the record, not the
// entry, so it stays valid while other entries are added; it must not outlive the record.
// Reading a key gives the stored value or its default (containers as fresh copies: change
// a copy and set it back); writing stores at once. Any other key throws ValueError.
class StripewayView {
 public:
  Json get(std::string_view key) const;
  void set(std::string_view key, Json value);

  // `enabled`, forced false while the feature is withdrawn.
  bool enabled() const;
  // The stored `enabled`, whatever the build switch says.
  bool raw_enabled() const;
  // Every key in table order, stored or default.
  Json as_dict() const;
  const std::string& serial() const { return serial_; }

 private:
  friend struct Settings;
  StripewayView(Settings& settings, std::string serial);
  const Json* stored(std::string_view key) const;

  Settings* settings_;
  std::string serial_;
};

// Seasons: "spring", or fall for any other text. An absent serial addresses the flat
// fields; a robot's own values live in `season_cores`, and the season owner (the first
// active robot with a serial) reads the flat fields until any robot writes its own.
double season_step(const Settings& cfg, std::string_view season, std::optional<std::string_view> serial = {});
void set_season_step(Settings& cfg, std::string_view season, double want, std::optional<std::string_view> serial = {});
double season_baseline(const Settings& cfg, std::string_view season, std::optional<std::string_view> serial = {});
void set_season_baseline(Settings& cfg, std::string_view season, double when,
                         std::optional<std::string_view> serial = {});
double season_start(const Settings& cfg, std::string_view season, std::optional<std::string_view> serial = {});
void set_season_start(Settings& cfg, std::string_view season, double want, std::optional<std::string_view> serial = {});

// The zone ids left out of the seasonal pages: stored entries as integers (reals truncated,
// numeric texts read), entries that do not convert passed over.
std::vector<std::int64_t> season_skip(const Settings& cfg, std::optional<std::string_view> serial = {});
// Stores the ids sorted and without repeats.
void set_season_skip(Settings& cfg, std::vector<std::int64_t> skip, std::optional<std::string_view> serial = {});

// The robot whose seasonal values are the flat fields, or absent.
std::optional<std::string> season_owner(const Settings& cfg);

}  // namespace corvale::config
