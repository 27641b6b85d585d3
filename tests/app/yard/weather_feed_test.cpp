/*
 * Runs the weather feed against a real store, with the fetch and the yard's bounds replaced by
 * callbacks the test controls. A pass reads the settings, asks the chosen source, keeps the answer
 * for now() and files a suitable observation as a row in the store. The separate test() call tries
 * typed values without touching what a pass keeps or files. Observations are given in metric units
 * and converted to the configured ones.
 */
#include "app/yard/weather_feed.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/log_capture.h"

namespace corvale::weather_feed {
namespace {

// The feed over a store of the test's own, with the fetch and the yard's bounds in the test's hands.
class WeatherFeedTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    feed_ = std::make_unique<WeatherFeed>(FeedParts{*store_, settings_, clock_, dir_.path(),
                                                    [this] {
                                                      // Counted so that tests can tell a fresh look at the
                                                      // bounds from a remembered middle.
                                                      ++bounds_reads_;
                                                      return bounds_;
                                                    },
                                                    [this](const weather::Ask& ask) {
                                                      // The ask is noted before the fake throws, so failed
                                                      // fetches are recorded too.
                                                      asks_.push_back(ask);
                                                      if (fail_) throw std::runtime_error("the fake failed");
                                                      return next_;
                                                    }});
  }
  void set(std::function<void(config::Settings&)> change) { settings_.change(change); }
  void station_on(std::string units = "f") {
    set([units](config::Settings& s) {
      s.weather_station_id = "12345";
      s.weather_token = "secret";
      s.weather_units = units;
    });
  }
  // The age counts back from the fake clock: while the clock stands still, a smaller age means a
  // later measurement. Passing no temperature leaves the field out altogether.
  Json observed(double age_s, std::optional<double> celsius = 20.0) {
    Json obs = {{"timestamp", clock_.wall() - age_s}, {"wind_avg", 5.0}, {"precip_accum_local_day", 12.7}};
    if (celsius) obs["air_temperature"] = *celsius;
    return obs;
  }
  // Rows come back in the order they were filed, as compact JSON, so one comparison covers both
  // values and units.
  std::vector<std::string> filed() {
    std::vector<std::string> rows;
    for (const auto& row : store_->query("SELECT station_id, units, temp, wind, rain FROM weather_samples ORDER BY id"))
      rows.push_back(json_text::compact(row.to_json()));
    return rows;
  }

  std::unique_ptr<storage::Storage> store_;
  config::LiveSettings settings_{config::Settings{}, dir_.path() / "config.json"};
  std::optional<pending::Bounds> bounds_;
  int bounds_reads_ = 0;
  std::optional<Json> next_;
  bool fail_ = false;
  std::vector<weather::Ask> asks_;
  // Declared last and so destroyed first, before the store, the settings and the fields its
  // callbacks use.
  std::unique_ptr<WeatherFeed> feed_;
};

// Neither the default settings nor a station id without a token is enough to send an ask.
TEST_F(WeatherFeedTest, SwitchedOffItAsksNothingAndShowsNothing) {
  feed_->pass();
  set([](config::Settings& s) { s.weather_station_id = "12345"; });  // a station without its token
  feed_->pass();
  EXPECT_TRUE(asks_.empty());
  EXPECT_EQ(feed_->now().dump(), R"({"available":false})");
  EXPECT_TRUE(filed().empty());
}

TEST_F(WeatherFeedTest, EachNewCurrentObservationWithATemperatureIsFiledOnce) {
  station_on("c");
  next_ = observed(10);
  feed_->pass();
  ASSERT_EQ(asks_.size(), 1u);
  EXPECT_EQ(asks_[0].source, "tempest");
  EXPECT_EQ(asks_[0].station_id, "12345");
  EXPECT_EQ(asks_[0].token, "secret");
  EXPECT_FALSE(asks_[0].latitude) << "the own station needs no place";
  EXPECT_EQ(asks_[0].cache_dir, dir_.path());
  EXPECT_EQ(asks_[0].hosts.tempest, "https://swd.weatherflow.com");
  // The yard's bounds are not read at all for an own station.
  EXPECT_EQ(bounds_reads_, 0);
  const Json shown = feed_->now();
  EXPECT_EQ(shown["temp"], 20);
  EXPECT_EQ(shown["tempUnit"], "C");
  // The wind of 5 m/s becomes 18 km/h; 20 degrees and 12.7 mm of rain stay as they are under these
  // units.
  EXPECT_EQ(filed(),
            (std::vector<std::string>{R"({"station_id":"12345","units":"c","temp":20.0,"wind":18.0,"rain":12.7})"}));

  feed_->pass();
  EXPECT_EQ(filed().size(), 1u) << "the station has measured nothing new";
  // Five seconds old instead of ten at the same clock time, so this is a newer measurement and
  // gets a second row.
  next_ = observed(5);
  feed_->pass();
  EXPECT_EQ(filed().size(), 2u);
  next_ = observed(400);
  feed_->pass();
  EXPECT_EQ(feed_->now()["stale"], true) << "shown, dimmed";
  next_ = observed(3, std::nullopt);
  feed_->pass();
  EXPECT_EQ(filed().size(), 2u) << "neither a stale reading nor one without a temperature is filed";

  set([](config::Settings& s) { s.weather_source = "off"; });
  // Switching the source off also clears what was shown, even though the fake still has an
  // observation to give.
  feed_->pass();
  EXPECT_EQ(feed_->now().dump(), R"({"available":false})");
}

TEST_F(WeatherFeedTest, PublicSourcesAskAtTheYardsMiddleWorkedOutHourly) {
  set([](config::Settings& s) { s.weather_source = "noaa"; });
  next_ = observed(10);
  feed_->pass();
  ASSERT_EQ(asks_.size(), 1u);
  EXPECT_FALSE(asks_[0].latitude) << "no position recorded yet";
  // A public source is filed under its own name in place of a station id. In these units 20 C is
  // 68 F, 5 m/s is about 11 mph and 12.7 mm is half an inch.
  EXPECT_EQ(filed(),
            (std::vector<std::string>{R"({"station_id":"noaa","units":"f","temp":68.0,"wind":11.0,"rain":0.5})"}));

  bounds_ = pending::Bounds{43.0, 44.0, -90.0, -89.0, std::nullopt};
  // The clock has not moved since the pass without a position, so a missing place is looked up
  // again at once and not kept for the hour. The middle is (43 + 44) / 2 = 43.5 and (-90 - 89) / 2
  // = -89.5.
  feed_->pass();
  EXPECT_EQ(asks_.back().latitude, 43.5);
  EXPECT_EQ(asks_.back().longitude, -89.5);
  const int reads = bounds_reads_;
  bounds_ = pending::Bounds{10.0, 12.0, 10.0, 12.0, std::nullopt};
  clock_.advance(LOCATION_TTL_S - 1);
  feed_->pass();
  EXPECT_EQ(bounds_reads_, reads) << "kept for an hour";
  EXPECT_EQ(asks_.back().latitude, 43.5);
  // At exactly the time limit the bounds are read again, and the new middle is (10 + 12) / 2 = 11.
  clock_.advance(1);
  feed_->pass();
  EXPECT_EQ(asks_.back().latitude, 11.0);
}

// pass() catches what the fetch throws, so one failure neither reaches the caller nor prevents
// later passes.
TEST_F(WeatherFeedTest, AFailingPassIsLoggedAndTheNextOneWorks) {
  station_on();
  testing::LogCapture log;
  fail_ = true;
  feed_->pass();
  EXPECT_TRUE(log.contains("weather refresh failed: the fake failed"));
  fail_ = false;
  next_ = observed(1);
  feed_->pass();
  EXPECT_EQ(feed_->now()["available"], true);
}

TEST_F(WeatherFeedTest, TheSourceTestUsesTheTypedValuesAndKeepsNothing) {
  set([](config::Settings& s) { s.weather_token = "stored"; });
  // The source is trimmed and matched without regard to case. With no bounds known, the answer is
  // a reason and the fetch is not called.
  EXPECT_EQ(json_text::spaced(feed_->test({{"source", " NOAA "}})),
            R"({"available": false, "reason": "no-location", "error": "Corvale does not know where the yard is yet. )"
            R"(It works that out from the robot's own positions, usually after a job or two."})");
  EXPECT_TRUE(asks_.empty());

  next_ = observed(10);
  // A blank source falls back to the tempest station and the typed station id is trimmed.
  const Json shown = feed_->test({{"source", ""}, {"station_id", " 777 "}, {"token", "  "}, {"units", "c"}});
  ASSERT_EQ(asks_.size(), 1u);
  EXPECT_EQ(asks_[0].source, "tempest");
  EXPECT_EQ(asks_[0].station_id, "777");
  EXPECT_EQ(asks_[0].token, "stored") << "a blank token uses the stored one";
  EXPECT_EQ(shown["temp"], 20);
  EXPECT_EQ(feed_->test({{"token", " typed "}})["tempUnit"], "F");
  EXPECT_EQ(asks_.back().token, "typed");
  EXPECT_EQ(feed_->now().dump(), R"({"available":false})") << "nothing kept";
  EXPECT_TRUE(filed().empty()) << "nothing filed";

  bounds_ = pending::Bounds{60.0, 60.2, 10.0, 10.4, std::nullopt};
  feed_->test({{"source", "metno"}, {"station_id", 5}});
  EXPECT_EQ(asks_.back().source, "metno");
  EXPECT_EQ(asks_.back().station_id, "") << "a number is no station id";
  // Middles of 60.0 to 60.2 and 10.0 to 10.4; the comparison allows for floating-point rounding.
  EXPECT_DOUBLE_EQ(*asks_.back().latitude, 60.1);
  EXPECT_DOUBLE_EQ(*asks_.back().longitude, 10.2);
  fail_ = true;
  // A fetch that throws gives a plain unavailable answer here instead of an exception.
  EXPECT_EQ(feed_->test(Json::object()).dump(), R"({"available":false})");
}

}  // namespace
}  // namespace corvale::weather_feed
