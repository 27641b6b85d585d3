/*
 * Builds samples inserts from whatever column names it is given and runs them over one SQLite
 * connection. write_mowing derives each row from its number and the pattern alone, turns metres
 * into latitude and longitude through positioned, and passes the result to add under a session id
 * from the caller. No function here opens a transaction for its caller, so without begin and
 * commit SQLite commits each insert by itself.
 */
#include "tests/fakes/sample_writer.h"

#include <cmath>

namespace corvale::testing {

Columns positioned(double east, double north, std::int64_t rtk_status, Columns more) {
  analysis::LatLon at = analysis::local_en_to_gps(YARD_BASE.lat, YARD_BASE.lon, east, north);
  Columns columns{{"latitude", at.lat}, {"longitude", at.lon}, {"rtk_status", rtk_status}};
  for (auto& column : more) columns.push_back(std::move(column));
  return columns;
}

SampleWriter::SampleWriter(const std::filesystem::path& db)
    : connection_(db, sqlite::OpenOptions{.create = false, .busy_timeout_s = 30.0}) {}

std::int64_t SampleWriter::start_session(const storage::Serial& serial, const std::optional<std::string>& note,
                                         double at) {
  connection_.query("INSERT INTO sessions (started_at, transport, serial, note) VALUES (?, 'test', ?, ?)",
                    {at, serial, note});
  return connection_.last_insert_rowid();
}

std::int64_t SampleWriter::add(std::int64_t session, double ts, const storage::Serial& serial, const Columns& columns) {
  std::string names = "session_id, ts, serial, kind";
  std::string marks = "?, ?, ?, 'device_msg'";
  for (const auto& [name, value] : columns) {
    names += ", " + name;
    marks += ", ?";
  }
  // Column names become SQL text and only the values are bound, so each name must be a column of
  // samples. The parameters have to follow the order of the names, after the three fixed ones.
  sqlite::Statement& insert = connection_.cached("INSERT INTO samples (" + names + ") VALUES (" + marks + ")");
  sqlite::Params params{session, ts, serial};
  for (const auto& [name, value] : columns) params.push_back(value);
  insert.bind_all(params);
  insert.run();
  return connection_.last_insert_rowid();
}

void SampleWriter::begin() { connection_.exec("BEGIN"); }

void SampleWriter::commit() { connection_.exec("COMMIT"); }

void write_mowing(SampleWriter& writer, std::int64_t session, const storage::Serial& serial,
                  const MowPattern& pattern) {
  std::uint32_t state = 0;
  auto noise = [&state] {  // 0..1, a small linear congruential generator
    // Unsigned overflow wraps by design. The top 24 bits over 2^24 stay below 1, so 20 + noise() *
    // 10 truncates to 20 through 29.
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
  };
  constexpr double speed = 0.5;
  constexpr double spacing = 0.5;
  double stripe_seconds = pattern.width / speed;
  for (std::int64_t i = pattern.first; i < pattern.first + pattern.count; ++i) {
    // Seeded per row, so a run written in pieces equals the run written at once.
    state = pattern.seed * 2654435761u ^ static_cast<std::uint32_t>(i) * 40503u;
    double t = static_cast<double>(i);
    // With the default width a stripe takes 120 s: row 130 is 10 s into stripe 1, so along is 5,
    // east is 60 - 5 = 55 and north is 0.5.
    auto stripe = static_cast<std::int64_t>(t / stripe_seconds);
    double along = std::fmod(t, stripe_seconds) * speed;
    double east = pattern.east_offset + (stripe % 2 == 0 ? along : pattern.width - along);
    double north = pattern.north_offset + std::fmod(static_cast<double>(stripe) * spacing, pattern.height);
    bool under_tree =
        east > pattern.east_offset + pattern.width * 0.8 && north > pattern.north_offset + pattern.height * 0.7;
    // Under the tree about 60% of rows get 5; the others draw again for 1 or 4. The number of
    // draws varies, but the seed per row keeps that from shifting later rows.
    std::int64_t status = under_tree && noise() < 0.6 ? 5 : (noise() < 0.01 ? 1 : 4);
    double wheel = stripe % 2 == 0 ? speed : -speed;
    // Braced lists evaluate left to right, so adding or moving a noise() call changes the readings
    // after it for a given seed.
    writer.add(session, pattern.start_ts + t, serial,
               positioned(east, north, status,
                          {{"rtk_sat_num", static_cast<std::int64_t>(20 + noise() * 10)},
                           {"rtcm_age", 0.5 + noise() * (under_tree ? 12.0 : 2.0)},
                           {"odom_confidence", under_tree ? 0.5 + noise() * 0.3 : 0.85 + noise() * 0.15},
                           {"gga_hdop", 0.5 + noise()},
                           {"blade_right_current", 1200.0 + noise() * 600.0},
                           {"ultrasonic_lf", noise() < 0.02 ? 800.0 : 9999.0},
                           {"pitch_deg", noise() * 3.0},
                           {"roll_deg", noise() * 3.0},
                           {"wheel_left", wheel},
                           {"wheel_right", wheel},
                           {"active_network", noise() < 0.1 ? "4G" : "Halow"},
                           {"x", -east + 12.0},
                           {"y", north - 7.0}}));
  }
}

}  // namespace corvale::testing
