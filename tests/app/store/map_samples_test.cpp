#include "app/store/reads/map_samples.h"

#include <gtest/gtest.h>

#include "app/mapping/mapping_rows.h"
#include "tests/app/store/storage_fixture.h"

namespace corvale::storage::reads {
namespace {

using testing::status_message;
using testing::StoreTest;

class MapSamplesTest : public StoreTest {};

TEST_F(MapSamplesTest, TheFoldReadsTheIdRangeNotARobotsWholeHistory) {
  // The server folds on every page view: the statement, with the columns the map reads, must
  // start from the newest id.
  auto store = open();
  for (const Serial& serial : {Serial("A"), Serial()}) {
    Statement sql = fold_sql(mapping::select_list(), SampleFilter{.serial = serial}, 100, 50);
    Rows plan = store->query("EXPLAIN QUERY PLAN " + sql.text, sql.params);
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan.front()["detail"].text_or("").find("INTEGER PRIMARY KEY (rowid>?)"), std::string::npos)
        << plan.front()["detail"].text_or("");
  }
}

TEST_F(MapSamplesTest, AnEmptyRecordingMarksItsDataVersionWithNullsNotZeros) {
  // Zeros would give an empty recording the version of one whose newest id and map time are 0.
  auto store = open();
  MapDataMarks empty = map_data_marks(*store);
  EXPECT_TRUE(empty.newest_sample_id.is_null());
  EXPECT_TRUE(empty.newest_map_ts.is_null());

  clock_.set_wall(1700000000.0);
  std::int64_t session = store->start_session("local", "R1");
  store->add(status_message("R1", 10.0, true), session);
  store->add(status_message("R1", 11.0, true), session);
  store->flush();
  store->save_map(Json{{"areas", Json::array()}}, Serial("R1"));
  MapDataMarks marks = map_data_marks(*store);
  EXPECT_EQ(marks.newest_sample_id.to_json(), Json(2));
  EXPECT_EQ(marks.newest_map_ts.to_json(), Json(1700000000.0));
}

}  // namespace
}  // namespace corvale::storage::reads
