/*
 * Checks what the page, the editor and the wall receive from aerial_view when the imagery behind
 * it is a fake whose frame, photo and failures each test sets. A test usually gives the fake a
 * frame and a photo, changes the live settings if it needs to, then asks for a record or a wall
 * photo and compares fields, URLs or the asks the fake recorded. The settings are passed as fresh
 * copies, so a change has to be made before the call that should see it. Other tests cover the
 * turn into the robot's own frame, the checks on an alignment and the dropping of cached photos.
 */
#include "app/yard/aerial_view.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/app/yard/framing_fixture.h"

namespace corvale::testing {
namespace {

using aerial_view::AerialQuery;

// Adds one configured robot, SN1, with a recorded position to the framing fixture. The fake has no
// frame until a test calls set_frame, which is what the test without a fix relies on.
class AerialViewTest : public FramingTest {
 protected:
  void SetUp() override {
    FramingTest::SetUp();
    config::Settings initial;
    config::Robot robot;
    robot.serial = "SN1";
    initial.robots.push_back(robot);
    // The live settings are tied to a file in the temporary directory, so a test can load that
    // file again to see what was really saved.
    settings_ = std::make_unique<config::LiveSettings>(initial, dir_.path() / "config.json");
    row(writer_->start_session("SN1"), clock_.wall(), "SN1", 1, 1);
  }

  // The watched list matters to the wall: with one core its offset applies, with two there is none
  // to choose.
  aerial_view::Services services(std::vector<std::string> watched = {"SN1"}) {
    return {*framing_, data_dir(), std::move(watched)};
  }
  config::Settings settings() const { return settings_->copy(); }

  // A photo file and its placement.
  void give_photo() {
    std::filesystem::create_directories(data_dir());
    // The stream is a temporary, so it is closed at the end of this statement and the bytes are on
    // disk before a test reads the file.
    std::ofstream(data_dir() / "photo.png", std::ios::binary) << "PNG bytes";
    // The placement is 100 m from west to east and 80 m from south to north. The sides differ so
    // that a mix-up of the axes shows in the results.
    aerial_.set_photo(pending::Photo{{{"east0", -50.0}, {"east1", 50.0}, {"north0", -40.0}, {"north1", 40.0}},
                                     data_dir() / "photo.png"});
  }

  std::unique_ptr<config::LiveSettings> settings_;
};

TEST_F(AerialViewTest, WithoutAFixThereIsNoPhoto) {
  AerialQuery query{.core = "SN1"};
  // Having no frame is an ordinary state and not a failure: the record gives a reason, the image
  // is absent, nothing is dropped and the diagnostics are an empty list.
  EXPECT_EQ(aerial_view::aerial_record(services(), settings(), query),
            Json({{"available", false}, {"reason", "no-fix"}}));
  EXPECT_EQ(aerial_view::aerial_png(services(), settings(), query), std::nullopt);
  EXPECT_EQ(aerial_view::drop_aerial_cache(services(), settings(), "SN1"), 0);
  EXPECT_EQ(aerial_view::aerial_diagnostics(services(), settings()), Json::array());
}

TEST_F(AerialViewTest, APlacedPhotoNamesItsImageAndOffset) {
  aerial_.set_frame(YARD);
  give_photo();
  // The alignment goes in first because the record reads the offset from the settings copy taken
  // after it. One number is a fraction and the other an integer, and both are accepted.
  aerial_view::Answer aligned = aerial_view::align(*settings_, {{"east", 1.5}, {"north", -2}}, "SN1");
  ASSERT_EQ(aligned.status, 200);
  Json record = aerial_view::aerial_record(services(), settings(), AerialQuery{.core = "SN1"});
  EXPECT_EQ(record["available"], true);
  EXPECT_EQ(record["source"], "usgs");
  // The offset does not move the reported edges: east0 stays at -50 although the east offset is
  // 1.5.
  EXPECT_EQ(record["east0"], -50.0);
  EXPECT_EQ(record["north1"], 40.0);
  // The offset is part of the address, with two decimals, so a new alignment gives a new URL and a
  // browser does not go on showing the image it holds for the old one.
  EXPECT_EQ(record["imageUrl"], "/aerial.png?source=usgs&robot=SN1&n=1.50_-2.00");
  EXPECT_EQ(record["offsetEast"], 1.5);
  EXPECT_EQ(record["offsetNorth"], -2.0);
  EXPECT_EQ(record["canAlign"], true);
  EXPECT_EQ(record["caption"], "usgs 2023");
  EXPECT_FALSE(record.contains("note"));
  EXPECT_FALSE(record.contains("debug"));
  EXPECT_EQ(aerial_view::aerial_png(services(), settings(), AerialQuery{.core = "SN1"}), "PNG bytes");
}

TEST(AerialInRobotFrame, TurnsThePhotosEastNorthEdgesIntoTheRobotsFrame) {
  // With this fit a robot x is 10 minus east and a y is north minus 5. East -50 gives x 60 and
  // east 50 gives x -40, so the two edges swap places; north -40 and 40 give y -45 and 35.
  const analysis::FrameFit fit{.offset_east = 10.0, .offset_north = 5.0, .samples = 40};
  const Json placed = {{"available", true}, {"imageUrl", "/aerial.png?source=usgs&robot=SN1&n=0.00_0.00"},
                       {"east0", -50.0},    {"east1", 50.0},
                       {"north0", -40.0},   {"north1", 40.0}};
  // Robot x grows towards west: the photo's west edge (east0) is its greatest x.
  EXPECT_EQ(aerial_view::in_robot_frame(placed, fit),
            Json({{"available", true},
                  {"imageUrl", "/aerial.png?source=usgs&robot=SN1&n=0.00_0.00"},
                  {"box", {{"x0", -40.0}, {"x1", 60.0}, {"y0", -45.0}, {"y1", 35.0}}}}));
  // Without a fit the photo cannot be placed in the robot's frame, so it is withheld even though
  // it exists.
  EXPECT_EQ(aerial_view::in_robot_frame(placed, std::nullopt), Json({{"available", false}}));
  // The reason is left out of the editor's answer, while an error text, as in the next check, is
  // passed on.
  EXPECT_EQ(aerial_view::in_robot_frame({{"available", false}, {"reason", "no-fix"}}, fit),
            Json({{"available", false}}));
  EXPECT_EQ(aerial_view::in_robot_frame({{"available", false}, {"reason", "error"}, {"error", "timed out"}}, fit),
            Json({{"available", false}, {"error", "timed out"}}));
}

TEST_F(AerialViewTest, TheEditorsPhotoNeedsSamplesThatPlaceTheRobotsFrame) {
  aerial_.set_frame(YARD);
  give_photo();
  EXPECT_EQ(aerial_view::editor_aerial(services(), settings(), "SN1"), Json({{"available", false}}))
      << "no sample carries both frames yet";
  // Fixed samples where the robot's x is 7 m west of east and y 3 m south of north.
  const std::int64_t run = writer_->start_session("SN1");
  // The samples run from 0 to 6 m east and from 1 to 4 m north, giving x 7, 5, 3, 1 and y -2, -1,
  // 0, 1. Both axes change, and x falls as east grows, which shows the mirrored direction.
  for (int i = 0; i < 4; ++i) {
    const double east = 2.0 * i;
    const double north = 1.0 + i;
    row(run, clock_.wall() + i, "SN1", east, north, 4,
        {{"x", sqlite::Value(7.0 - east)}, {"y", sqlite::Value(north - 3.0)}, {"gga_quality", sqlite::Value(4)}});
  }
  const Json photo = aerial_view::editor_aerial(services(), settings(), "SN1");
  ASSERT_EQ(photo["available"], true) << photo.dump();
  EXPECT_EQ(photo["imageUrl"], "/aerial.png?source=usgs&robot=SN1&n=0.00_0.00");
  const Json& box = photo["box"];
  // The turn into the robot's frame mirrors and shifts but does not scale, so the box keeps its
  // 100 m by 80 m.
  EXPECT_NEAR(box["x1"].get<double>() - box["x0"].get<double>(), 100.0, 1e-6);
  EXPECT_NEAR(box["y1"].get<double>() - box["y0"].get<double>(), 80.0, 1e-6);
  // The fit takes a sample's place in the map's east/north frame back to its robot x and y.
  const std::optional<analysis::FrameFit> fit = framing_->robot_fit("SN1");
  const std::optional<analysis::LatLon> reference = framing_->reference("SN1");
  ASSERT_TRUE(fit && reference);
  // This is the last sample, 6 m east and 4 m north of the yard's base, so the robot stood at x 1,
  // y 1. It goes through latitude and longitude because the fit counts from the framing's
  // reference point, which need not be the base the samples were laid out from.
  const analysis::LatLon last = analysis::local_en_to_gps(YARD_BASE.lat, YARD_BASE.lon, 6.0, 4.0);
  const analysis::EastNorth en = analysis::gps_to_local_en(reference->lat, reference->lon, last.lat, last.lon);
  const analysis::RobotPoint at = fit->to_robot(en.east, en.north);
  EXPECT_NEAR(at.x, 1.0, 0.01);
  EXPECT_NEAR(at.y, 1.0, 0.01);
}

TEST_F(AerialViewTest, GoogleFallsBackToUsgsWithANoteOnlyWhenItsKeyFails) {
  aerial_.set_frame(YARD);
  give_photo();
  AerialQuery google{.source = "google", .core = "SN1"};
  Json record = aerial_view::aerial_record(services(), settings(), google);
  EXPECT_EQ(record["source"], "usgs");
  EXPECT_FALSE(record.contains("note"));  // no key: usgs from the start
  // The same query is now sent with a key in place, so the difference from the first record comes
  // from the settings alone.
  settings_->change([](config::Settings& s) { s.google_maps_key = "key"; });
  record = aerial_view::aerial_record(services(), settings(), google);
  EXPECT_EQ(record["source"], "google");
  aerial_.fail_source("google");
  record = aerial_view::aerial_record(services(), settings(), google);
  EXPECT_EQ(record["source"], "usgs");
  // The note appears only in this third case, where Google was usable by the settings and then
  // failed. The image address names the source that delivered, so the page fetches the picture the
  // record describes.
  EXPECT_EQ(record["note"], aerial_view::GOOGLE_FALLBACK_NOTE);
  EXPECT_EQ(record["imageUrl"], "/aerial.png?source=usgs&robot=SN1&n=0.00_0.00");
}

TEST_F(AerialViewTest, AFailedPhotoIsAnErrorRecordWithItsTextCut) {
  aerial_.set_frame(YARD);
  // The error is 300 characters long and the record keeps the first 160, which bounds what reaches
  // the page.
  aerial_.set_photo(std::nullopt, std::string(300, 'x'));
  Json record = aerial_view::aerial_record(services(), settings(), AerialQuery{.core = "SN1"});
  EXPECT_EQ(record["available"], false);
  EXPECT_EQ(record["reason"], "error");
  EXPECT_EQ(record["error"], std::string(160, 'x'));
  EXPECT_EQ(aerial_view::aerial_png(services(), settings(), AerialQuery{.core = "SN1"}), std::nullopt);
}

TEST_F(AerialViewTest, TheWallsPhotoOfEveryCoreHasItsShapeAndCannotBeAligned) {
  aerial_.set_frame(YARD);
  give_photo();
  settings_->change([](config::Settings& s) {
    s.set_aerial_offset("SN1", 3, 4);
    // This zoom is what makes the margin of the recorded ask 0.85 further down.
    s.wall_map_zoom = "closer";
    s.aerial_debug = true;
  });
  Json record = aerial_view::aerial_record(services(), settings(),
                                           AerialQuery{.all_cores = true, .aspect = "1.5", .core = "SN1"});
  // The wall's address carries the scope and the aspect, with four decimals, in place of a robot.
  // It still has SN1's offset because that is the one core watched here.
  EXPECT_EQ(record["imageUrl"], "/aerial.png?source=usgs&scope=all&a=1.5000&n=3.00_4.00");
  EXPECT_EQ(record["canAlign"], false);
  EXPECT_EQ(record["debug"]["scope"], "all cores");
  // Calling back() on an empty list is undefined, so the test stops here if the fake was never
  // asked.
  ASSERT_FALSE(aerial_.asks().empty());
  EXPECT_EQ(aerial_.asks().back().margin, 0.85);
  EXPECT_EQ(aerial_.asks().back().key, "");
  // Two watched cores: no offset for the wall.
  record = aerial_view::aerial_record(services({"SN1", "SN2"}), settings(), AerialQuery{.all_cores = true});
  EXPECT_EQ(record["offsetEast"], 0.0);
}

TEST_F(AerialViewTest, TheWallMapFallsBackToUsgsKeepingTheCorrectionAndItsOwnCoverageThenToNoPhoto) {
  aerial_.set_frame(YARD);
  give_photo();
  settings_->change([](config::Settings& s) {
    s.set_aerial_offset("SN1", 3, 4);
    s.aerial_source = "google";
    s.google_maps_key = "key";
  });
  std::optional<aerial_view::WallPhoto> photo = aerial_view::wall_photo(services(), settings(), "2");
  ASSERT_TRUE(photo.has_value());
  EXPECT_EQ(photo->source, "google");
  EXPECT_EQ(photo->shape, 2.0);
  EXPECT_NEAR(photo->geo_box.a, YARD.a - 0.001, 1e-12) << "the box Google's zoom covers";

  aerial_.fail_source("google");
  photo = aerial_view::wall_photo(services(), settings(), "2");
  ASSERT_TRUE(photo.has_value());
  EXPECT_EQ(photo->source, "usgs");
  EXPECT_EQ(photo->geo_box.a, YARD.a) << "the coverage of the photo fetched, not of the one that failed";
  // The last ask is the fallback's. It must repeat the offset and shape of the failed one, or the
  // substitute photo would be drawn out of place.
  const pending::PhotoAsk fetched = aerial_.asks().back();
  EXPECT_EQ(fetched.source, "usgs");
  EXPECT_EQ(std::pair(fetched.offset_east, fetched.offset_north), std::pair(3.0, 4.0));
  EXPECT_EQ(fetched.shape, 2.0);

  // No photo at all: the map still has its box, the free imagery's, to draw the yard in.
  aerial_.set_photo(std::nullopt);
  photo = aerial_view::wall_photo(services(), settings(), "2");
  ASSERT_TRUE(photo.has_value());
  // Two kinds of absence are kept apart: the optional holds a value because there is a box to draw
  // in, while the photo inside it is missing.
  EXPECT_FALSE(photo->photo);
  EXPECT_EQ(photo->source, "");
  EXPECT_EQ(photo->shape, 2.0);
  EXPECT_EQ(photo->geo_box.a, YARD.a);
}

TEST_F(AerialViewTest, AlignmentChecksItsNumbersItsLimitAndItsRobot) {
  struct Case {
    Json body;
    int status;
    std::string error;
  };
  // The limit is inclusive: 120 is refused while -100 and 100 pass. Numbers may come as text, a
  // boolean is not a number, and spaces around a serial are ignored. A body without a robot
  // applies to the serial given as the last argument.
  const Case cases[] = {
      {{{"east", 120}, {"north", 0}}, 400, "an offset over 100 m is not a correction; check the units"},
      {{{"east", "x"}}, 400, "east and north must be numbers"},
      {{{"east", true}}, 400, "east and north must be numbers"},
      {{{"east", 1}, {"robot", "SN9"}}, 400, "no configured robot has that serial"},
      {{{"east", "2.5"}, {"north", ""}, {"robot", " SN1 "}}, 200, ""},
      {{{"east", -100}, {"north", 100}}, 200, ""},
  };
  // The cases share one settings object, so the last accepted one, -100 and 100, replaces the
  // offset saved by the case before it.
  for (const Case& c : cases) {
    aerial_view::Answer answer = aerial_view::align(*settings_, c.body, "SN1");
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(member_or_null(answer.body, "error"), c.status == 200 ? Json(nullptr) : Json(c.error)) << c.body;
  }
  EXPECT_EQ(settings().aerial_offset("SN1"), (std::pair{-100.0, 100.0}));
  // Loading the file again proves the offset would survive a restart and was not just changed in
  // memory.
  EXPECT_EQ(config::load(dir_.path() / "config.json").aerial_offset("SN1"), (std::pair{-100.0, 100.0}));
}

TEST_F(AerialViewTest, AnAlignmentThatCannotBeSavedIsRefused) {
  std::ofstream(dir_.path() / "blocker") << "a file";
  // The parent of this path is a plain file, so no directory can be made there and the save has to
  // fail.
  config::LiveSettings unsaveable(config::Settings{}, dir_.path() / "blocker" / "config.json");
  aerial_view::Answer answer = aerial_view::align(unsaveable, {{"east", 1}}, "");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, Json({{"ok", false}, {"error", "could not be saved"}}));
}

TEST_F(AerialViewTest, DroppingACoresPhotoFramesItAgainAndCountsTheFilesDeleted) {
  aerial_.set_frame(YARD);
  // The first framing is asked for here, so the second one counted below can only come from the
  // drop.
  framing_->yard_bounds("SN1");
  aerial_.set_cached({"google"});
  EXPECT_EQ(aerial_view::drop_aerial_cache(services(), settings(), "SN1"), 1);
  // Both sources are dropped, in this order, but the count is 1 because the fake holds a file for
  // Google alone.
  EXPECT_EQ(aerial_.dropped(), (std::vector<std::string>{"usgs", "google"}));
  EXPECT_EQ(aerial_.frames_asked().size(), 2u);
}

TEST_F(AerialViewTest, DiagnosticsHaveOneRecordPerCoreWithAFix) {
  aerial_.set_frame(YARD);
  settings_->change([](config::Settings& s) { s.google_maps_key = "k"; });
  Json records = aerial_view::aerial_diagnostics(services({"SN1"}), settings());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["core"], "SN1");
  // A key by itself does not change the source: usgs is still the one requested, and the Google
  // result is reported beside it.
  EXPECT_EQ(records[0]["requested"], "usgs");
  EXPECT_EQ(records[0]["hasGoogleKey"], true);
  EXPECT_EQ(records[0]["google"]["source"], "google");
}

}  // namespace
}  // namespace corvale::testing
