/*
 * Checks how fault codes are collected from recorded samples and listed for the owner. The fixture
 * writes samples into a real store, and codes_seen reads them back through a query function that
 * counts its calls, so a test can tell a remembered answer from a fresh one. FaultCodeList needs
 * no store: it passes a map of last times and a set of muted tags straight in.
 */
#include "app/alerts/alerts_codes.h"

#include <gtest/gtest.h>

#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/sample_writer.h"

namespace corvale::alerts {
namespace {

class CodesSeen : public testing::StoreTest {
 protected:
  void SetUp() override {
    // The memo outlives a single test, so it is emptied before and after each one; otherwise one
    // test could be answered with another's codes.
    forget_codes_seen();
    store_ = open();
    writer_ = std::make_unique<testing::SampleWriter>(db_path());
    session_ = writer_->start_session("SN1");
  }
  void TearDown() override { forget_codes_seen(); }
  storage::QueryFn query() {
    // The lambda holds a pointer to the fixture and must not be called after it is gone.
    return [this](std::string_view sql, const sqlite::Params& params) {
      ++queries_;
      return store_->query(sql, params);
    };
  }
  void report(double ago, const storage::Serial& serial, testing::Columns columns) {
    writer_->add(session_, clock_.wall() - ago, serial, columns);
  }
  std::map<std::string, double> seen(const std::optional<std::string>& serial = "SN1") {
    // The 30.0 is a window in days: the sample 40 * 86400 seconds old falls outside it.
    return codes_seen(query(), store_->path().string(), serial, 30.0, clock_);
  }

  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<testing::SampleWriter> writer_;
  std::int64_t session_ = 0;
  int queries_ = 0;
};

TEST_F(CodesSeen, EveryCodeOfAFieldWithItsOwnLastTime) {
  const double now = clock_.wall();
  report(5000, "SN1", {{"error_code", 3}});
  report(4000, "SN1", {{"error_code", 3}, {"blade_left_err", 2}});
  report(3000, "SN1", {{"error_code", 8}});
  report(2000, "SN1", {{"error_code", 0}, {"abnormal_error_code", 0}});
  report(1000, "SN1", {{"abnormal_error_code", 5.0}});
  report(100, "SN2", {{"error_code", 9}});
  report(40 * 86400.0, "SN1", {{"charge_error", 1}});  // outside the window
  // Code 3 was reported 5000 and 4000 seconds ago, and the later time wins. Zero codes are left
  // out, and 5.0 becomes the tag ending in 5.
  const std::map<std::string, double> expected = {{"error_code:3", now - 4000},
                                                  {"error_code:8", now - 3000},
                                                  {"blade_left_err:2", now - 4000},
                                                  {"abnormal_error_code:5", now - 1000}};
  EXPECT_EQ(seen(), expected);
  // The clock has not moved since the call for SN1, so the memo has to keep answers for different
  // serials apart.
  EXPECT_EQ(seen(std::nullopt).at("error_code:9"), now - 100);
}

TEST_F(CodesSeen, MemoisedForTwoMinutesAndForgotten) {
  report(100, "SN1", {{"error_code", 3}});
  EXPECT_EQ(seen().size(), 1u);
  report(50, "SN1", {{"error_code", 4}});
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_EQ(queries_, 1);
  // An answer exactly CODES_TTL_S old already counts as expired, so this call queries again.
  clock_.advance(CODES_TTL_S);
  EXPECT_EQ(seen().size(), 2u);
  EXPECT_EQ(queries_, 2);
  report(10, "SN1", {{"error_code", 5}});
  fault_code_memo().forget_codes_seen();
  EXPECT_EQ(seen().size(), 3u);
}

TEST_F(CodesSeen, FailingQueryGivesNothing) {
  storage::QueryFn broken = [](std::string_view, const sqlite::Params&) -> sqlite::Rows {
    throw std::runtime_error("gone");
  };
  // The exception stays inside codes_seen, and the caller gets an empty map.
  EXPECT_TRUE(codes_seen(broken, "elsewhere", "SN1", 30.0, clock_).empty());
}

TEST(FaultCodeList, SeenNewestFirstThenMutedNeverSeen) {
  // By tag, blade_left_err:2 would come before error_code:8, so the tie at 300 shows that the
  // label decides.
  const Json rows = fault_code_list({{"error_code:3", 100.0}, {"blade_left_err:2", 300.0}, {"error_code:8", 300.0}},
                                    {"error_code:3", "push_pod_fault:1"});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["tag"], "error_code:8");  // a tie goes by label: "Error …" before "Left …"
  EXPECT_EQ(rows[1]["tag"], "blade_left_err:2");
  EXPECT_EQ(rows[2], (Json{{"tag", "error_code:3"}, {"label", "Error code 3"}, {"muted", true}, {"lastSeen", 100.0}}));
  EXPECT_EQ(rows[3],
            (Json{{"tag", "push_pod_fault:1"}, {"label", "Push pod code 1"}, {"muted", true}, {"lastSeen", nullptr}}));
}

}  // namespace
}  // namespace corvale::alerts
