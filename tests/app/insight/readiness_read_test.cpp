#include "app/insight/readiness_read.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/time_zone.h"

namespace corvale::readiness {
namespace {

using testing::MowPattern;

constexpr double FIRST_JOB = 1780297200.0;  // 2026-06-01 07:00 UTC

class ReadinessReadTest : public testing::StoreTest {
 protected:
  void SetUp() override { store_ = open(); }

  // The rows of `core` listed whole, in the reverse of their time order: the listed form takes
  // any order.
  sqlite::Rows listed(const std::string& core) {
    std::string sql = "SELECT latitude, longitude, ts FROM samples WHERE latitude IS NOT NULL";
    sqlite::Params params;
    if (!core.empty()) {
      sql += " AND serial IS ?";
      params.emplace_back(core);
    }
    sqlite::Rows rows = store_->query(sql + " ORDER BY ts", params);
    std::reverse(rows.begin(), rows.end());
    return rows;
  }

  testing::TimeZone utc_{"UTC"};
  std::unique_ptr<storage::Storage> store_;
};

// Streamed twice from the store, a recording is assessed as its rows listed whole: the cells
// measured from the same corner, the same passes, days, blocks and span, for one robot and for
// all, with the rows a position needs more than left out.
TEST_F(ReadinessReadTest, AStreamedRecordingIsAssessedAsItsRowsListedWhole) {
  testing::SampleWriter writer(db_path());
  const std::int64_t first = writer.start_session("SN1");
  const std::int64_t second = writer.start_session("SN2");
  testing::write_mowing(writer, first, "SN1", MowPattern{.start_ts = FIRST_JOB, .count = 3000});
  testing::write_mowing(writer, first, "SN1", MowPattern{.start_ts = FIRST_JOB + 2.2 * 86400, .count = 3000, .seed = 3});
  testing::write_mowing(writer, second, "SN2",
                        MowPattern{.start_ts = FIRST_JOB + 3600, .count = 2000, .east_offset = 150, .seed = 2});
  writer.add(first, FIRST_JOB - 10, "SN1", {{"latitude", 45.0}});  // no longitude: nowhere
  writer.add(first, FIRST_JOB + 5, "SN1", {{"plan_area_id", 3}});
  writer.add(second, FIRST_JOB + 6, "SN2", {{"plan_area_id", 7}});
  const std::map<std::string, std::vector<std::int64_t>> areas = {{"", {3, 7}}, {"SN1", {3}}, {"SN2", {7}}};
  for (const auto& [core, core_areas] : areas) {
    const Readiness streamed = assess_recording(*store_, core, 2.0);
    EXPECT_EQ(streamed.to_json(), assess(listed(core), 2.0, analysis::VISIT_GAP_S, core_areas).to_json()) << core;
    EXPECT_EQ(streamed.total_samples, core == "" ? 8000 : core == "SN1" ? 6000 : 2000) << core;
    EXPECT_GT(streamed.settled, 0) << core;
  }
}

}  // namespace
}  // namespace corvale::readiness
