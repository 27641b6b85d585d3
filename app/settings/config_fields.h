// The one table of the settings record: every field after `robots`, in the order of the
// keys in config.json, with its kind and default. The record's members, both dictionary
// forms, the list of field names and the copy by name are all generated from it, so a
// field is added in exactly one place. X(name, kind, default...) with kind one of Text,
// Integer, Real, Boolean, List (a JSON array) and Map (a JSON object).
#pragma once

// clang-format off
#define CORVALE_SETTINGS_FIELDS(X) \
  X(port, Integer, DEFAULT_PORT) \
  X(bind, Text, "0.0.0.0") \
  X(enable_https, Boolean, true) \
  X(https_port, Integer, 0) \
  X(trusted_https, Boolean, true) \
  X(units, Text, "imperial") \
  X(cell_size, Real, 1.5) \
  X(auto_start, Boolean, true) \
  X(keep_raw, Boolean, true) \
  X(snapshots, Boolean, true) \
  X(raw_retention_days, Integer, 1) \
  X(recording_retention_days, Integer, 90) \
  X(retention_policy, Integer, 0) \
  X(idle_interval_s, Real, 30.0) \
  X(data_saver, Boolean, false) \
  X(fault_min_seconds, Real, 30.0) \
  X(telemetry, Boolean, true) \
  X(telemetry_url, Text, "") \
  X(install_id, Text, "") \
  X(alarm_sound_url, Text, "") \
  X(google_maps_key, Text, "") \
  X(aerial_source, Text, "") \
  X(aerial_debug, Boolean, false) \
  X(aerial_offsets, Map, Json::object()) \
  X(aerial_usgs_url, Text, USGS_IMAGERY_URL) \
  X(aerial_google_url, Text, GOOGLE_MAPS_URL) \
  X(yarbo_email, Text, "") \
  X(yarbo_token, Text, "") \
  X(yarbo_refresh_token, Text, "") \
  X(yarbo_user_id, Text, "") \
  X(yarbo_password, Text, "") \
  X(ha_enabled, Boolean, false) \
  X(ha_run_broker, Boolean, true) \
  X(ha_host, Text, "") \
  X(ha_port, Integer, 1883) \
  X(ha_username, Text, "") \
  X(ha_password, Text, "") \
  X(weather_source, Text, "") \
  X(weather_enabled, Boolean, false) \
  X(weather_station_id, Text, "") \
  X(weather_token, Text, "") \
  X(weather_units, Text, "f") \
  X(weather_tempest_url, Text, "https://swd.weatherflow.com") \
  X(weather_nws_url, Text, "https://api.weather.gov") \
  X(weather_mrms_url, Text, "https://mapservices.weather.noaa.gov") \
  X(weather_metno_url, Text, "https://api.met.no") \
  X(stripeway_cores, Map, Json::object()) \
  X(intro_acknowledged, Boolean, false) \
  X(licence_accepted, Boolean, false) \
  X(last_version, Text, "") \
  X(update_seen, Boolean, true) \
  X(require_login, Boolean, false) \
  X(admin_user, Text, "") \
  X(admin_password, Text, "") \
  X(totp_secret, Text, "") \
  X(recovery_hashes, List, Json::array()) \
  X(wall_requires_login, Boolean, false) \
  X(wall_token, Text, "") \
  X(wall_rotate_seconds, Integer, 12) \
  X(wall_show_stats, Boolean, true) \
  X(wall_show_map, Boolean, true) \
  X(wall_show_radar, Boolean, false) \
  X(wall_radar_span_km, Real, 60.0) \
  X(radar_mrms_url, Text, "https://opengeo.ncep.noaa.gov") \
  X(radar_nexrad_url, Text, "https://mesonet.agron.iastate.edu") \
  X(radar_dwd_url, Text, "https://maps.dwd.de") \
  X(radar_eccc_url, Text, "https://geo.weather.gc.ca") \
  X(radar_tiles_url, Text, "https://api.rainviewer.com") \
  X(radar_overlay_url, Text, "https://ows.terrestris.de") \
  X(keep_awake, Boolean, true) \
  X(phone_view, Boolean, true) \
  X(new_home, Boolean, false) \
  X(season_button, Text, "fall") \
  X(fall_step, Real, 0.0) \
  X(fall_baseline, Real, 0.0) \
  X(fall_start, Real, 0.0) \
  X(season_skip, List, Json::array()) \
  X(spring_step, Real, 0.0) \
  X(spring_baseline, Real, 0.0) \
  X(spring_start, Real, 0.0) \
  X(season_cores, Map, Json::object()) \
  X(wall_markers, Boolean, true) \
  X(wall_marker_stats, List, Json::array({"completion", "battery", "speed", "time"})) \
  X(wall_marker_size, Text, "m") \
  X(wall_map_zoom, Text, "fit") \
  X(stop_if_off_map, Boolean, false) \
  X(control_enabled, Boolean, true) \
  X(control_password, Text, "") \
  X(alerts_enabled, Boolean, true) \
  X(alert_rules, Map, Json::object()) \
  X(alert_muted_codes, List, Json::array()) \
  X(alert_silence_minutes, Real, 15.0) \
  X(alert_battery_percent, Real, 15.0) \
  X(alert_times, Map, Json::object()) \
  X(firmware_alerts, Boolean, true) \
  X(scheduling_enabled, Boolean, false) \
  X(anywhere_handover_at, Real, 0.0) \
  X(anywhere_handover_serials, List, Json::array()) \
  X(schedule_programs, List, Json::array()) \
  X(curfew, Map, Json::object()) \
  X(smart_resume, Boolean, true) \
  X(zone_schedules, List, Json::array()) \
  X(zone_conditions, List, Json::array()) \
  X(retained_backups, Map, Json::object()) \
  X(yarbo_schedules_cleared, Boolean, false) \
  X(notify_screen, Boolean, true) \
  X(notify_toast, Boolean, true) \
  X(notify_ntfy, Boolean, false) \
  X(ntfy_topic, Text, "") \
  X(ntfy_server, Text, DEFAULT_NTFY_SERVER) \
  X(notify_email, Boolean, false) \
  X(smtp_host, Text, "") \
  X(smtp_port, Integer, 587) \
  X(smtp_username, Text, "") \
  X(smtp_password, Text, "") \
  X(smtp_to, Text, "") \
  X(smtp_tls, Boolean, true) \
  X(smtp_helo, Text, "") \
  X(check_for_updates, Boolean, true) \
  X(auto_update, Boolean, false) \
  X(update_channel, Text, "stable") \
  X(update_manifest_url, Text, "") \
  X(box_cert_token, Text, BOX_CERT_TOKEN) \
  X(support_token, Text, SUPPORT_TOKEN)
// clang-format on

// The fields of one robot entry, in order; `host` has no default: an entry without it
// cannot be built.
// clang-format off
#define CORVALE_ROBOT_FIELDS(X) \
  X(host, Text, "") \
  X(serial, Text, "") \
  X(port, Integer, 1883) \
  X(name, Text, "") \
  X(enabled, Boolean, true)
// clang-format on
