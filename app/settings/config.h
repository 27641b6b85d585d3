// The settings record of an install: the robots, ports, recording and retention choices,
// credentials of outside services and every page's and loop's choices. A plain value type:
// copies are independent and nothing here locks, so the one live record of a process sits
// behind LiveSettings (app/settings/config_live.h). from_dict throws TypeError for a document that
// cannot be built; every other operation here never fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/settings/config_fields.h"
#include "app/settings/config_vendor.h"

namespace corvale::config {

inline constexpr std::int64_t DEFAULT_PORT = 8477;
inline constexpr std::size_t MAX_ROBOTS = 8;

// Retention policy: the version already applied and the windows the current one brings.
inline constexpr std::int64_t POLICY_VERSION = 2;
inline constexpr std::int64_t RECORDING_DAYS = 90;
inline constexpr std::int64_t STATUS_RAW_DAYS = 1;

// clang-format off
// Credentials that never reach a browser. The broker password `ha_password` is one too, and so
// are the vendor endpoints' bearer tokens.
inline constexpr std::array<std::string_view, 14> SECRET_FIELDS = {
    "control_password", "smtp_password", "admin_password", "totp_secret", "recovery_hashes", "wall_token",
    "yarbo_token", "yarbo_refresh_token", "yarbo_password", "google_maps_key", "weather_token", "ha_password",
    "box_cert_token", "support_token"};

// Values on disk that a save keeps unless the caller names them for clearing.
inline constexpr std::array<std::string_view, 15> PROTECTED_FIELDS = {
    "control_password", "smtp_password", "admin_password", "totp_secret", "recovery_hashes", "wall_token",
    "yarbo_token", "yarbo_refresh_token", "yarbo_password", "google_maps_key", "weather_token", "ha_password",
    "box_cert_token", "support_token", "install_id"};

// What the general settings form may write.
inline constexpr std::array<std::string_view, 60> GENERAL_FIELDS = {
    "robots", "port", "bind", "units", "cell_size", "auto_start", "keep_raw", "snapshots", "raw_retention_days",
    "recording_retention_days", "idle_interval_s", "data_saver", "fault_min_seconds", "telemetry", "telemetry_url",
    "check_for_updates", "auto_update", "update_channel", "update_manifest_url", "install_id", "intro_acknowledged",
    "licence_accepted", "last_version", "update_seen", "stop_if_off_map", "wall_requires_login",
    "wall_rotate_seconds", "wall_show_stats", "wall_show_map", "wall_show_radar", "wall_radar_span_km",
    "wall_markers", "wall_marker_stats", "wall_marker_size", "wall_map_zoom", "phone_view", "keep_awake",
    "fall_step", "fall_baseline", "fall_start", "season_button", "spring_step", "spring_baseline", "spring_start",
    "aerial_source", "aerial_debug", "yarbo_email", "enable_https", "https_port", "trusted_https", "ha_enabled",
    "ha_run_broker", "ha_host", "ha_port", "ha_username", "ha_password", "weather_enabled", "weather_station_id",
    "weather_units", "weather_source"};
// clang-format on

// Copied into the live record after a general settings save as well.
inline constexpr std::array<std::string_view, 3> CARRIED_ON_SAVE = {"google_maps_key", "weather_token",
                                                                    "retention_policy"};

// Manifest file stem per update channel; a channel not listed reads "latest".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> CHANNEL_FILES = {
    {{"internal", "internal"}, {"testing", "testing"}, {"stable", "latest"}}};

// The three channel manifest addresses.
inline const std::array<std::string, 3> CHANNEL_URLS = {std::string(MANIFEST_BASE) + "latest.json",
                                                        std::string(MANIFEST_BASE) + "testing.json",
                                                        std::string(MANIFEST_BASE) + "internal.json"};

// Build switch of the new home page.
inline constexpr bool NEW_HOME_OFFERED = false;

enum class FieldKind { Text, Integer, Real, Boolean, List, Map };

// The member type of each kind; List and Map fields hold a JSON array or object.
template <FieldKind K>
using FieldType =
    std::conditional_t<K == FieldKind::Text, std::string,
                       std::conditional_t<K == FieldKind::Integer, std::int64_t,
                                          std::conditional_t<K == FieldKind::Real, double,
                                                             std::conditional_t<K == FieldKind::Boolean, bool, Json>>>>;

// One machine to record from and control.
struct Robot {
#define CORVALE_DECLARE_FIELD(name, kind, ...) \
  FieldType<FieldKind::kind> name = FieldType<FieldKind::kind>(__VA_ARGS__);
  CORVALE_ROBOT_FIELDS(CORVALE_DECLARE_FIELD)

  // The name, else the serial, else the host.
  const std::string& label() const;
  Json to_dict() const;
  bool operator==(const Robot&) const = default;
};

class StripewayView;  // app/settings/config_views.h

// The robot maker's account as the owner gave it: what the map editor, the cloud recorders and
// the control fleet sign in with.
struct Account {
  std::string email;
  std::string password;
  // Both given: less signs nothing in.
  bool complete() const { return !email.empty() && !password.empty(); }
  bool operator==(const Account&) const = default;
};

struct Settings {
  std::vector<Robot> robots;
  CORVALE_SETTINGS_FIELDS(CORVALE_DECLARE_FIELD)
#undef CORVALE_DECLARE_FIELD

  // Set by load when the file existed but could not be read, parsed or built: such a
  // record is never written. Neither flag reaches the file.
  bool loaded_from_unreadable = false;
  // Set by from_dict when a one-time migration changed something.
  bool migrated = false;

  // The stored maker's account, and whether it is whole (an e-mail and a password): without
  // both nothing signs in to the maker's cloud.
  Account account() const { return Account{yarbo_email, yarbo_password}; }
  bool has_account() const { return account().complete(); }
  // Setup is complete: an account e-mail and password, or any robot with an address.
  bool configured() const;
  // The enabled robots in list order; a robot without an address is normal.
  std::vector<Robot> active_robots() const;
  // Where release checks fetch the manifest: a trimmed override that is neither stale nor
  // on a foreign host (that one is logged and ignored), else the channel's address.
  std::string manifest_url() const;

  // Every field in order, credentials included. For the file and the general settings merge.
  Json to_dict() const;
  // What a browser may see: each secret replaced by has_<field>, and smtp_helo_effective,
  // the name an alert e-mail would greet with.
  Json public_dict() const;
  // A record from a stored or merged document: unknown keys dropped, robots after the eighth
  // dropped, a value of the wrong type converted when exact or replaced by the default (with
  // a warning naming the field), then the one-time migrations. Throws TypeError for a top
  // level that is not a map, or a robot entry without `host`.
  static Settings from_dict(const Json& document);

  // Per-robot views (app/settings/config_views.h). Asking for a view adds an empty entry when none is
  // there, so it changes the record. An absent serial is the empty text.
  StripewayView stripeway(std::string_view serial = "");
  std::vector<std::string> stripeway_serials() const;
  std::pair<double, double> aerial_offset(std::string_view serial = "") const;
  void set_aerial_offset(std::string_view serial, double east, double north);

  bool operator==(const Settings&) const = default;
};

// Every field name in file order, `robots` first.
#define CORVALE_FIELD_NAME(name, kind, ...) #name,
inline constexpr std::array<std::string_view, 125> FIELD_NAMES = {"robots",
                                                                  CORVALE_SETTINGS_FIELDS(CORVALE_FIELD_NAME)};
#undef CORVALE_FIELD_NAME

constexpr bool is_field(std::string_view name) {
  for (std::string_view field : FIELD_NAMES) {
    if (field == name) return true;
  }
  return false;
}

// Copies the named fields from one record to another; throws ValueError for a name that is
// not a field. The general settings write uses it to bring a saved record's fields live.
void copy_fields(const Settings& from, Settings& to, std::span<const std::string_view> names);

// True when `url`, trimmed, parses, has the scheme https and names one of MANIFEST_HOSTS.
bool manifest_host_allowed(std::string_view url);

// The emptiness the settings rules share: null, "", [] and {} are empty; false and 0 are not.
bool is_empty_value(const Json& value);

}  // namespace corvale::config
