/*
 * Checks the JSON form of a GridState in both directions: the exact text written, the equal state
 * read back, and the message for each kind of damage. The tests start from `small_state`, which a
 * real IncrementalGrid produces, so its counts agree with one another before a test changes
 * anything.
 */
#include "analysis/grid_state.h"

#include <string>

#include <gtest/gtest.h>

#include "analysis/error.h"
#include "analysis/incremental_grid.h"
#include "app/base/json_text.h"

namespace analysis {
namespace {

using corvale::Json;

GridState small_state() {
  IncrementalGrid grid(GridOptions{2.0, {"slope", "load"}, 60.0, {{10.5, 20.0}}});
  // The first sample lacks just its "load" value; the second has nothing beyond position and
  // status. It falls in cell (-1, 1), since -0.5 / 2 rounds down to -1.
  grid.add(std::vector<GridSample>{GridSample(0.5, 0.5, 4, 12, 100.25, {0.1, std::nullopt}), GridSample(-0.5, 3.0, 1)});
  return grid.state();
}

TEST(GridStateJson, MembersInAFixedOrder) {
  // Cell (0, 0) precedes (-1, 1), the order in which the samples reached them. Extra fields
  // without a value are still written, with sum and count 0, and an untimed cell has 0 visits and
  // a null last_ts.
  EXPECT_EQ(corvale::json_text::compact(grid_state_to_json(small_state())),
            R"({"cell_size":2.0,"extra_fields":["slope","load"],"visit_gap_s":60.0,"outages":[[10.5,20.0]],)"
            R"("total":2,"last_ts":100.25,"buckets":[)"
            R"({"ix":0,"iy":0,"samples":1,"good":1,"marginal":0,"bad":0,"sat_sum":12.0,"sat_n":1,)"
            R"("extra_sum":{"slope":0.1,"load":0.0},"extra_n":{"slope":1,"load":0},"visits":1,"last_ts":100.25},)"
            R"({"ix":-1,"iy":1,"samples":1,"good":0,"marginal":0,"bad":1,"sat_sum":0.0,"sat_n":0,)"
            R"("extra_sum":{"slope":0.0,"load":0.0},"extra_n":{"slope":0,"load":0},"visits":0,"last_ts":null}]})");
}

TEST(GridStateJson, ReadsBackExactlyAndAcceptsAStateWithoutOutages) {
  GridState state = small_state();
  // Going through text makes doubles such as 0.1 survive printing and parsing, not just a copy in
  // memory.
  Json json = corvale::json_text::parse(corvale::json_text::compact(grid_state_to_json(state)));
  EXPECT_EQ(grid_state_from_json(json), state);
  // A missing "outages" reads as an empty list, whereas a missing "total" is an error in the test
  // below.
  json.erase("outages");
  state.outages.clear();
  EXPECT_EQ(grid_state_from_json(json), state);
}

TEST(GridStateJson, NamesTheMemberThatIsWrong) {
  struct Case {
    const char* path;  // JSON pointer to change
    Json value;        // null: remove it
    const char* message;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value, too big for a signed count.
  // Removing last_ts is an error although null is a valid value for it.
  const Case cases[] = {
      {"/total", nullptr, "saved grid state: the grid has no \"total\""},
      {"/cell_size", "2", "saved grid state: the grid cell_size is not a number"},
      {"/total", 1.5, "saved grid state: the grid total is not a whole number"},
      {"/outages/0", Json::array({1.0}), "saved grid state: the grid outages holds an entry that is not [start, end]"},
      {"/buckets/1/samples", Json(18446744073709551615ULL),
       "saved grid state: buckets[1] samples is not a whole number"},
      {"/buckets/0/extra_n/slope", nullptr,
       "saved grid state: buckets[0] extra_n does not hold exactly the extra fields"},
      {"/buckets/0/extra_sum/slope", "x", "saved grid state: buckets[0] extra_sum.slope is not a number"},
      {"/buckets/0/last_ts", nullptr, "saved grid state: buckets[0] has no \"last_ts\""},
      {"/buckets", Json::object(), "saved grid state: the grid buckets is not a list"},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh document, so the message can come from that one change.
    Json json = grid_state_to_json(small_state());
    Json::json_pointer pointer(c.path);
    if (c.value.is_null()) {
      // Removal goes through the parent object, with the last part of the pointer as the key.
      json[pointer.parent_pointer()].erase(pointer.back());
    } else {
      json[pointer] = c.value;
    }
    try {
      grid_state_from_json(json);
      // Unlike FAIL, this lets the remaining cases run.
      ADD_FAILURE() << c.path;
    } catch (const AnalysisError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.path;
    }
  }
  EXPECT_THROW(grid_state_from_json(Json::array()), AnalysisError);
}

}  // namespace
}  // namespace analysis
