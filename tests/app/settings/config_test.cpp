#include "app/settings/config.h"

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "tests/fakes/log_capture.h"

namespace corvale::config {
namespace {

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(SettingsRecord, DefaultsInFileOrder) {
  Json document = Settings{}.to_dict();
  ASSERT_EQ(document.size(), 125u);
  EXPECT_EQ(keys_of(document), std::vector<std::string>(FIELD_NAMES.begin(), FIELD_NAMES.end()));
  EXPECT_EQ(keys_of(document).front(), "robots");
  EXPECT_EQ(keys_of(document).back(), "support_token");
  EXPECT_EQ(document["port"], 8477);
  EXPECT_EQ(document["bind"], "0.0.0.0");
  EXPECT_EQ(document["cell_size"], 1.5);
  EXPECT_TRUE(document["cell_size"].is_number_float());
  EXPECT_TRUE(document["https_port"].is_number_integer());
  EXPECT_EQ(document["wall_marker_stats"], Json::array({"completion", "battery", "speed", "time"}));
  EXPECT_EQ(document["ntfy_server"], std::string(DEFAULT_NTFY_SERVER));
  EXPECT_EQ(document["curfew"], Json::object());
  EXPECT_EQ(document["recovery_hashes"], Json::array());
  EXPECT_EQ(document["update_seen"], true);
  EXPECT_EQ(document["season_button"], "fall");
  EXPECT_EQ(document["aerial_usgs_url"], std::string(USGS_IMAGERY_URL));
  EXPECT_EQ(document["aerial_google_url"], std::string(GOOGLE_MAPS_URL));
}

TEST(SettingsRecord, TheFieldListsNameFieldsInTheirOwnOrder) {
  EXPECT_EQ(SECRET_FIELDS.front(), "control_password");
  EXPECT_EQ(SECRET_FIELDS.back(), "support_token");
  EXPECT_TRUE(std::equal(SECRET_FIELDS.begin(), SECRET_FIELDS.end(), PROTECTED_FIELDS.begin()));
  EXPECT_EQ(PROTECTED_FIELDS.back(), "install_id");
  EXPECT_EQ(GENERAL_FIELDS.front(), "robots");
  EXPECT_EQ(GENERAL_FIELDS.back(), "weather_source");
  EXPECT_EQ(CHANNEL_URLS[0], std::string(MANIFEST_BASE) + "latest.json");
}

TEST(SettingsRecord, RoundTripsThroughItsDictionary) {
  Settings record;
  record.robots = {Robot{.host = "10.0.0.5", .serial = "SN1", .port = 1884, .name = "Front", .enabled = false}};
  record.cell_size = 2.25;
  record.units = "metric";
  record.alert_rules = Json{{"low_battery", false}};
  record.season_skip = Json::array({3, 5});
  record.smtp_password = "mail secret";
  record.retention_policy = POLICY_VERSION;
  Settings back = Settings::from_dict(record.to_dict());
  EXPECT_EQ(back.to_dict(), record.to_dict());
  EXPECT_EQ(back, record);
  EXPECT_FALSE(back.migrated);
}

TEST(SettingsRecord, UnknownKeysAndExtraRobotsAreDropped) {
  Json robots = Json::array();
  for (int i = 0; i < 10; ++i) robots.push_back(Json{{"host", "h" + std::to_string(i)}, {"colour", "red"}});
  robots[2] = "not a map";
  Json document = {{"robots", robots}, {"retention_policy", 2}, {"no_such_field", 1}};
  Settings record = Settings::from_dict(document);
  ASSERT_EQ(record.robots.size(), 7u);  // eight read, one of them not a map
  EXPECT_EQ(record.robots.back().host, "h7");
  EXPECT_FALSE(record.to_dict().contains("no_such_field"));
  EXPECT_FALSE(record.to_dict()["robots"][0].contains("colour"));
  EXPECT_EQ(record.robots[0].port, 1883);
  EXPECT_TRUE(record.robots[0].enabled);
}

TEST(SettingsRecord, DocumentsThatCannotBeBuilt) {
  for (const Json& empty : {Json(nullptr), Json(false), Json(0), Json(""), Json::array()}) {
    SCOPED_TRACE(empty.dump());
    EXPECT_EQ(Settings::from_dict(empty).port, DEFAULT_PORT);
  }
  for (const Json& wrong : {Json::array({1}), Json(3), Json("text")}) {
    SCOPED_TRACE(wrong.dump());
    EXPECT_THROW(Settings::from_dict(wrong), TypeError);
  }
  EXPECT_THROW(Settings::from_dict(Json{{"robots", Json::array({Json{{"serial", "S"}}})}}), TypeError);
}

TEST(SettingsRecord, StoredValuesOfTheWrongTypeConvertWhenExactOrFallBack) {
  testing::LogCapture log;
  Json document = {
      {"cell_size", 2},                    // integer into a real: exact
      {"recording_retention_days", 45.0},  // whole real into an integer: exact
      {"raw_retention_days", 2.5},         // not whole: default
      {"port", "8080"},                    // text into an integer: default
      {"units", 7},                        // number into text: default
      {"auto_start", 1},                   // number into a boolean: default
      {"curfew", Json::array()},           // list where a map belongs: default
      {"season_skip", Json::object()},     // map where a list belongs: default
      {"retention_policy", 2},
      {"robots", Json::array({Json{{"host", "h"}, {"port", "1"}}, Json{{"host", nullptr}, {"serial", "S2"}}})},
  };
  Settings record = Settings::from_dict(document);
  EXPECT_EQ(record.cell_size, 2.0);
  EXPECT_EQ(record.recording_retention_days, 45);
  EXPECT_EQ(record.raw_retention_days, 1);
  EXPECT_EQ(record.port, DEFAULT_PORT);
  EXPECT_EQ(record.units, "imperial");
  EXPECT_TRUE(record.auto_start);
  EXPECT_EQ(record.curfew, Json::object());
  EXPECT_EQ(record.season_skip, Json::array());
  EXPECT_EQ(record.robots.at(0).port, 1883);
  EXPECT_EQ(record.robots.at(1).host, "");
  EXPECT_EQ(record.robots.at(1).serial, "S2");
  for (const char* field : {"raw_retention_days", "port", "units", "auto_start", "curfew", "season_skip",
                            "robots[0].port", "robots[1].host"}) {
    EXPECT_TRUE(log.contains(std::string("settings field ") + field + " holds")) << field << "\n" << log.text();
  }
  EXPECT_FALSE(log.contains("field cell_size"));
  EXPECT_FALSE(log.contains("field recording_retention_days"));
}

TEST(SettingsRecord, PublicDictionaryHoldsNoSecretValue) {
  Settings record;
  record.control_password = "pbkdf2$aa$bb";
  record.smtp_password = "smtp-pw-1";
  record.admin_password = "admin-pw-2";
  record.totp_secret = "TOTPSEED3";
  record.recovery_hashes = Json::array({"recovery-hash-4"});
  record.wall_token = "wall-token-5";
  record.yarbo_token = "yarbo-token-6";
  record.yarbo_refresh_token = "refresh-token-7";
  record.yarbo_password = "yarbo-pw-8";
  record.google_maps_key = "maps-key-9";
  record.weather_token = "weather-token-10";
  record.ha_password = "broker-pw-11";

  Json shown = record.public_dict();
  std::string text = shown.dump();
  for (std::string_view field : SECRET_FIELDS) {
    std::string key(field);
    SCOPED_TRACE(key);
    EXPECT_FALSE(shown.contains(key));
    EXPECT_EQ(shown["has_" + key], true);
    std::string value = record.to_dict()[key].dump();
    EXPECT_EQ(text.find(value.substr(1, value.size() - 2)), std::string::npos) << "value of " << key << " leaked";
  }

  // A fresh record holds no credential but the vendor endpoints' built-in tokens.
  Json blank = Settings{}.public_dict();
  for (std::string_view field : SECRET_FIELDS) {
    const bool built_in = field == "box_cert_token" || field == "support_token";
    EXPECT_EQ(blank["has_" + std::string(field)], built_in) << field;
  }
  EXPECT_EQ(Settings{}.box_cert_token, BOX_CERT_TOKEN);
  EXPECT_EQ(Settings{}.support_token, SUPPORT_TOKEN);
}

TEST(SettingsRecord, ConfiguredAndActiveRobots) {
  Settings record;
  EXPECT_FALSE(record.configured());
  record.robots = {Robot{.host = "", .serial = "A"}, Robot{.host = "", .serial = "B", .enabled = false}};
  EXPECT_FALSE(record.configured());
  record.yarbo_email = "owner@example.org";
  EXPECT_FALSE(record.configured());
  record.yarbo_password = "pw";
  EXPECT_TRUE(record.configured());

  Settings by_host;
  by_host.robots = {Robot{.host = "192.168.1.20"}};
  EXPECT_TRUE(by_host.configured());

  auto active = record.active_robots();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].serial, "A");
  EXPECT_EQ(Robot{.host = "h"}.label(), "h");
  EXPECT_EQ((Robot{.host = "h", .serial = "S"}.label()), "S");
  EXPECT_EQ((Robot{.host = "h", .serial = "S", .name = "Front"}.label()), "Front");
}

TEST(SettingsRecord, ManifestAddress) {
  const std::string base(MANIFEST_BASE);
  const std::string host(MANIFEST_HOSTS[0]);
  struct Case {
    std::string channel, override_url, expected;
    bool warns;
  };
  const std::vector<Case> cases = {
      {"stable", "", base + "latest.json", false},
      {"testing", "", base + "testing.json", false},
      {"internal", "", base + "internal.json", false},
      {"nightly", "", base + "latest.json", false},
      {"testing", base + "latest.json", base + "testing.json", false},  // a channel address is stale
      {"stable", "https://" + std::string(LEGACY_MANIFEST_LOCATION) + "latest.json", base + "latest.json", false},
      {"stable", "  https://" + host + "/beta/m.json ", "https://" + host + "/beta/m.json", false},
      {"stable", "https://WWW." + host + ":8443/m.json", "https://WWW." + host + ":8443/m.json", false},
      {"stable", "http://" + host + "/m.json", base + "latest.json", true},
      {"stable", "https://elsewhere.example/m.json", base + "latest.json", true},
      {"stable", "not an address", base + "latest.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override_url);
    testing::LogCapture log;
    Settings record;
    record.update_channel = c.channel;
    record.update_manifest_url = c.override_url;
    EXPECT_EQ(record.manifest_url(), c.expected);
    EXPECT_EQ(log.contains("ignoring update_manifest_url"), c.warns);
    if (c.warns) {
      EXPECT_TRUE(log.contains("updates may only come from corvale.example, www.corvale.example"));
    }
  }
  EXPECT_FALSE(manifest_host_allowed("https://user@[" + host + "/x"));
  EXPECT_TRUE(manifest_host_allowed("https://user:pw@" + host + "/x"));
}

TEST(SettingsRecord, CopyFieldsByName) {
  Settings from;
  from.robots = {Robot{.host = "h"}};
  from.port = 9000;
  from.google_maps_key = "key";
  Settings to;
  copy_fields(from, to, std::array<std::string_view, 2>{"robots", "port"});
  EXPECT_EQ(to.robots, from.robots);
  EXPECT_EQ(to.port, 9000);
  EXPECT_TRUE(to.google_maps_key.empty());
  copy_fields(from, to, CARRIED_ON_SAVE);
  EXPECT_EQ(to.google_maps_key, "key");
  EXPECT_THROW(copy_fields(from, to, std::array<std::string_view, 1>{"nope"}), ValueError);
}

TEST(SettingsMigrations, FlatMowingDirectionGoesUnderTheFirstSerial) {
  Json document = {
      {"robots", Json::array({Json{{"host", "10.0.0.1"}}, Json{{"host", ""}, {"serial", "SN2"}}})},
      {"stripeway_enabled", true},
      {"stripeway_master_area", "12"},
      {"stripeway_heading", 33.5},
      {"stripeway_offsets", Json{{"4", 10.0}}},
      {"stripeway_areas", Json::array({4, 5})},
      {"schedule_programs", Json::array({Json{{"id", "p1"}}, Json{{"id", "p2"}, {"serial", "OTHER"}}, "junk"})},
      {"fall_skip", Json::array({7})},
      {"retention_policy", 2},
  };
  Settings record = Settings::from_dict(document);
  EXPECT_TRUE(record.migrated);
  ASSERT_TRUE(record.stripeway_cores.contains("SN2"));
  const Json& core = record.stripeway_cores["SN2"];
  EXPECT_EQ(core["enabled"], true);
  EXPECT_EQ(core["master_area"], 12);
  EXPECT_EQ(core["heading"], 33.5);
  EXPECT_EQ(core["step"], 10.0);
  EXPECT_EQ(core["north_offset"], 53.0);
  EXPECT_EQ(core["next"], -1.0);
  EXPECT_EQ(core["areas"], Json::array({4, 5}));
  EXPECT_EQ(core["offsets"], (Json{{"4", 10.0}}));
  EXPECT_EQ(core["original"], Json::object());
  EXPECT_EQ(record.schedule_programs[0]["serial"], "SN2");
  EXPECT_EQ(record.schedule_programs[1]["serial"], "OTHER");
  EXPECT_EQ(record.season_skip, Json::array({7}));
  EXPECT_FALSE(record.to_dict().contains("stripeway_enabled"));

  Settings again = Settings::from_dict(record.to_dict());
  EXPECT_FALSE(again.migrated) << "a migrated document is not migrated twice";
}

TEST(SettingsMigrations, RetentionPolicyMovesOnlyTheFormerDefaults) {
  struct Case {
    Json document;
    std::int64_t recording, raw;
    bool migrated;
  };
  const std::vector<Case> cases = {
      {{{"recording_retention_days", 0}, {"raw_retention_days", 30}}, 90, 1, true},
      {{{"recording_retention_days", 45}, {"raw_retention_days", 7}}, 45, 7, false},
      {{{"recording_retention_days", nullptr}}, 90, 1, false},  // the pair already holds the defaults
      {{{"recording_retention_days", 0}, {"raw_retention_days", 30}, {"retention_policy", 2}}, 0, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.dump());
    Settings record = Settings::from_dict(c.document);
    EXPECT_EQ(record.recording_retention_days, c.recording);
    EXPECT_EQ(record.raw_retention_days, c.raw);
    EXPECT_EQ(record.retention_policy, POLICY_VERSION);
    EXPECT_EQ(record.migrated, c.migrated);
  }
}

TEST(VendorAddresses, APlaceholderIsAnyAddressOnAReservedExampleHost) {
  struct Case {
    std::string_view address;
    bool placeholder;
  };
  const Case cases[] = {
      {"https://corvale.example/releases/", true},
      {"https://box.corvale.example:8443/api/box-ip?x=1", true},
      {"corvale.example", true},
      {"support@corvale.example", true},
      {"https://user:secret@anywhere.corvale.invalid/", true},
      {"HTTPS://Corvale.EXAMPLE./api/notice", true},
      {"https://example/", true},
      {"https://corvale.example.com/releases/", false},
      {"https://myexample/api", false},
      {"https://notinvalid.net/", false},
      {"http://127.0.0.1:8123/api/notice", false},
      {"https://[::1]:8443/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_placeholder(c.address), c.placeholder) << c.address;
  static_assert(is_placeholder("https://corvale.example/api/telemetry"), "decided at compile time too");
}

}  // namespace
}  // namespace corvale::config
