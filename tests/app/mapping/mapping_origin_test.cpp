/*
 * Checks how the map origin, the south-west corner of the positioned rows, is found, kept in
 * origin.json and topped up later. Tests write rows through writer_, ask Origins for the corner
 * through the store, and read the JSON file to see what was kept. The fake clock matters: an
 * origin already in use looks for new rows at most once a minute, so tests advance 61 seconds
 * where a new row should count.
 */
#include "app/mapping/mapping_origin.h"

#include <gtest/gtest.h>

#include "analysis/error.h"
#include "tests/app/mapping/mapping_fixture.h"

namespace corvale::mapping {
namespace {

class OriginTest : public testing::MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    session_ = writer_->start_session("SN1");
    origins_ = fresh();
  }
  // A new Origins on the same directory has nothing in memory, so it stands for a restart. The
  // lambda holds its own copy of dir because it outlives this function's local.
  std::unique_ptr<Origins> fresh() {
    std::filesystem::path dir = data_dir();
    return std::make_unique<Origins>([dir] { return dir; }, clock_);
  }
  analysis::LatLon origin(const storage::Serial& serial = "SN1") {
    return origins_->origin(store_.get(), serial, db_path());
  }
  // The corner of a point (east, north) of the test yard.
  static analysis::LatLon at(double east, double north) {
    // Tests take the latitude of one such point and the longitude of another, relying on north
    // alone setting the first and east alone the second, to within the few units EXPECT_DOUBLE_EQ
    // allows.
    return analysis::local_en_to_gps(testing::YARD_BASE.lat, testing::YARD_BASE.lon, east, north);
  }
  std::filesystem::path file() const { return data_dir() / "origin.json"; }
  Json saved() const { return json_text::parse(read(file())); }

  std::int64_t session_ = 0;
  std::unique_ptr<Origins> origins_;
};

TEST_F(OriginTest, TheSouthWestCornerOfEveryPositionedRow) {
  row(session_, 1000, "SN1", 10, 2);
  row(session_, 1001, "SN1", 4, 8);
  // This row lies south-west of the others and would be the corner if it counted. It also leaves
  // last_ts at 1001 and not 1002.
  writer_->add(session_, 1002, "SN1", {{"latitude", at(-50, -50).lat}, {"longitude", at(-50, -50).lon}});  // no status
  analysis::LatLon corner = origin();
  // The corner takes the least north from one row and the least east from another, so it sits at
  // (4, 2), where no row is.
  EXPECT_DOUBLE_EQ(corner.lat, at(10, 2).lat);
  EXPECT_DOUBLE_EQ(corner.lon, at(4, 8).lon);
  Json entry = saved()["SN1"];
  EXPECT_EQ(entry["lat"], corner.lat);
  EXPECT_EQ(entry["last_ts"], 1001.0);
  EXPECT_EQ(entry["db"], db_path().string());
}

TEST_F(OriginTest, MovesOnlyWestOrSouthAndIsRewrittenOnlyWhenItMoves) {
  row(session_, 1000, "SN1", 0, 0);
  analysis::LatLon first = origin();
  std::string file_before = read(file());

  row(session_, 1010, "SN1", 30, 30);  // north-east: the origin stays
  // More than a minute has passed, so the new row is looked at; as the corner does not move, the
  // file has to stay the same byte for byte.
  clock_.advance(61);
  EXPECT_EQ(origin(), first);
  EXPECT_EQ(read(file()), file_before);

  row(session_, 1020, "SN1", -5, 3);  // further west
  clock_.advance(30);
  EXPECT_EQ(origin(), first) << "topped up at most once a minute";
  // 30 + 31 = 61 seconds since the last look at the rows, so the row at -5 counts now. It is north
  // of the old corner, so the longitude moves and the latitude stays.
  clock_.advance(31);
  analysis::LatLon moved = origin();
  EXPECT_DOUBLE_EQ(moved.lon, at(-5, 0).lon);
  EXPECT_EQ(moved.lat, first.lat);
  Json entry = saved()["SN1"];
  EXPECT_EQ(entry["lon"], moved.lon);
  EXPECT_EQ(entry["last_ts"], 1020.0);
}

TEST_F(OriginTest, NeverRecomputedWhileAnEntryLivesUntilForgotten) {
  std::int64_t corner = row(session_, 1000, "SN1", -10, -10);
  row(session_, 1001, "SN1", 0, 0);
  analysis::LatLon first = origin();
  // The row that set the corner is gone, yet the origin holds: a top-up can push the corner
  // outwards but does not pull it back in.
  writer_->exec("DELETE FROM samples WHERE id = " + std::to_string(corner));
  clock_.advance(61);
  EXPECT_EQ(origin(), first);
  EXPECT_EQ(fresh()->origin(store_.get(), "SN1", db_path()), first) << "kept across a restart";

  // Forgetting drops the file as well as the entry in memory, so the next call computes the corner
  // from the rows that are left, here the one at (0, 0).
  origins_->forget();
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_DOUBLE_EQ(origin().lat, at(0, 0).lat);
}

TEST_F(OriginTest, OneOriginPerCore) {
  std::int64_t other = writer_->start_session("SN2");
  row(session_, 1000, "SN1", 5, 5);
  row(other, 1000, "SN2", -20, 9);
  row(other, 1001, std::nullopt, 3, -7);  // a row that names no robot counts for all robots alone
  EXPECT_DOUBLE_EQ(origin("SN1").lon, at(5, 5).lon);
  EXPECT_DOUBLE_EQ(origin("SN2").lon, at(-20, 0).lon);
  // The corner for all robots joins SN2's east of -20 with the north of -7 from the row without a
  // serial. It is kept under the empty key.
  analysis::LatLon all = origin(std::nullopt);
  EXPECT_DOUBLE_EQ(all.lon, at(-20, 0).lon);
  EXPECT_DOUBLE_EQ(all.lat, at(0, -7).lat);
  EXPECT_EQ(saved()[""]["last_ts"], 1001.0);
  EXPECT_TRUE(saved().contains(""));
  EXPECT_EQ(origin(""), all) << "the empty serial is the all-robots core";
}

TEST_F(OriginTest, RowsCommittedLateByAnotherRobotStillMoveTheAllRobotsOrigin) {
  std::int64_t other = writer_->start_session("SN2");
  row(session_, 2000, "SN1", 0, 0);
  analysis::LatLon first = origin(std::nullopt);
  // SN2's recorder commits a batch older than SN1's newest row.
  row(other, 1500, "SN2", -8, 0);
  // The late row is stamped 1500, before the 2000 already seen, so a top-up that went by time
  // alone would pass over it.
  clock_.advance(61);
  analysis::LatLon moved = origin(std::nullopt);
  EXPECT_DOUBLE_EQ(moved.lon, at(-8, 0).lon);
  EXPECT_EQ(moved.lat, first.lat);
}

TEST_F(OriginTest, NoPositionedRowFailsAndKeepsNothing) {
  writer_->add(session_, 1000, "SN1", {{"battery_capacity", 80}});
  EXPECT_THROW(origin(), analysis::AnalysisError);
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The clock has not moved since the failure, so this also shows that a failed attempt is not
  // remembered for a minute.
  row(session_, 1001, "SN1", 1, 1);
  EXPECT_DOUBLE_EQ(origin().lat, at(1, 1).lat);
}

TEST_F(OriginTest, AFileNamingAnotherRecordingIsIgnored) {
  row(session_, 1000, "SN1", 0, 0);
  std::filesystem::create_directories(data_dir());
  // If this entry were used the latitude would come out as 10, and its last_ts of 5000 is later
  // than the row, so nothing would correct it.
  Json planted = {{"SN1", {{"lat", 10.0}, {"lon", 20.0}, {"checked", 1.0}, {"last_ts", 5000.0}, {"db", "other.db"}}}};
  atomic_file::write(file(), json_text::compact(planted));
  EXPECT_DOUBLE_EQ(origin().lat, at(0, 0).lat);
}

TEST_F(OriginTest, AFileWithoutTheRecordingsNameIsReadAsBeforeAndToppedUp) {
  row(session_, 1000, "SN1", 0, 0);
  std::filesystem::create_directories(data_dir());
  // South of the yard and east of it.
  Json planted = {{"SN1", {{"lat", 45.0}, {"lon", -90.0}, {"checked", 99999.0}, {"last_ts", 999.0}}}};
  atomic_file::write(file(), json_text::compact(planted));
  // Its recheck stamp does not carry over: the first use tops it up from the rows after 999,
  // which moves it west but keeps its latitude.
  EXPECT_EQ(origin(), (analysis::LatLon{45.0, at(0, 0).lon}));
  // The top-up writes the entry again with the recording's name, which the planted one lacked, and
  // with the time of the newest row.
  Json entry = saved()["SN1"];
  EXPECT_EQ(entry["last_ts"], 1000.0);
  EXPECT_EQ(entry["db"], db_path().string());
}

TEST_F(OriginTest, AnUnreadableFileIsIgnored) {
  row(session_, 1000, "SN1", 0, 0);
  std::filesystem::create_directories(data_dir());
  atomic_file::write(file(), "{not json");
  EXPECT_DOUBLE_EQ(origin().lat, at(0, 0).lat);
  // The broken file has been replaced by a good one, so a later start can read the origin again.
  EXPECT_EQ(saved()["SN1"]["last_ts"], 1000.0);
}

}  // namespace
}  // namespace corvale::mapping
