#include "app/mapping/mapping_accum.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/mapping/mapping_accum_text.h"
#include "app/mapping/mapping_rows.h"

namespace corvale::mapping {
namespace {

MapAccumulator sample_accumulator() {
  MapAccumulator accum;
  accum.grid = std::make_unique<analysis::IncrementalGrid>(
      analysis::GridOptions{.cell_size = 1.5, .extra_fields = extra_fields(), .outages = {{100.0, 160.5}}});
  std::vector<analysis::GridSample> samples;
  for (int i = 0; i < 40; ++i) {
    std::vector<std::optional<double>> extras(MAP_EXTRA_FIELDS.size());
    extras[0] = 0.1 * i;
    extras[3] = i % 2 ? 100.0 : 0.0;
    samples.emplace_back(i * 0.37, 1.0 / 3.0, i % 3 ? 4 : 5, 20, 1000.0 + i * 7.1, extras);
  }
  accum.grid->add(samples);
  accum.path = {{0.1, 0.2}, {1e-7, -3.0}, {12.0, 1.0 / 3.0}, {-0.0, 1e21}};
  accum.first_ts = 1000.0;
  accum.fit = analysis::FrameFit{5.25, -3.125, 0.1, 0.2, 31};
  accum.strong_n = 7;
  accum.strong_total = 9;
  accum.simulated = true;
  accum.last_id = 123456;
  return accum;
}

TEST(AccumText, ReadsBackExactlyWhatWasWritten) {
  MapAccumulator accum = sample_accumulator();
  AccumKey key = AccumKey::make("corvale.db", "SN1", 1.5, {45.123456789, -90.987654321});
  SavedAccum saved = accum_from_text(accum_to_text(key, accum, 40));
  EXPECT_EQ(saved.key, Json::array({"corvale.db", "SN1", 1.5, 45.1234568, -90.9876543}));
  EXPECT_EQ(saved.rows, 40);
  EXPECT_EQ(saved.accum.path, accum.path);
  EXPECT_EQ(saved.accum.grid->state(), accum.grid->state());
  EXPECT_EQ(saved.accum.fit, accum.fit);
  EXPECT_EQ(saved.accum.first_ts, 1000.0);
  EXPECT_EQ(saved.accum.strong_n, 7);
  EXPECT_EQ(saved.accum.strong_total, 9);
  EXPECT_TRUE(saved.accum.simulated);
  EXPECT_EQ(saved.accum.last_id, 123456);

  accum.fit.reset();
  EXPECT_EQ(accum_from_text(accum_to_text(key, accum, std::nullopt)).accum.fit, std::nullopt);
  EXPECT_EQ(accum_from_text(accum_to_text(key, accum, std::nullopt)).rows, std::nullopt);
}

TEST(AccumText, RefusesAnyOtherLayout) {
  MapAccumulator accum = sample_accumulator();
  AccumKey key = AccumKey::make("corvale.db", "", 1.5, {45, -90});
  std::string text = accum_to_text(key, accum, 40);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  const std::string broken[] = {
      replaced("\"v\":3", "\"v\":2"),
      replaced("\"last_id\":123456,", ""),  // written before folds went by row id
      replaced("[0.1,0.2]", "[0.1,\"x\"]"),
      replaced("[0.1,0.2]", "[0.1,0.2,0.3]"),
      replaced("[0.1,0.2]", "{}"),
      replaced("\"path\":", "\"track\":"),
      text.substr(0, text.size() / 2),
      "[]",
      replaced("\"rows\":40", "\"rows\":40,\"deep\":" + std::string(60000, '[') + std::string(60000, ']')),
      replaced("\"rows\":40", "\"rows\":1e999"),
  };
  for (const std::string& bad : broken) EXPECT_ANY_THROW(accum_from_text(bad)) << bad.substr(0, 120);
}

TEST(AccumTag, NamesTheViewNotTheOrigin) {
  EXPECT_EQ(accum_tag("corvale.db", "", 2.0), "54da033dfd1619b0");
  EXPECT_EQ(accum_tag("/data/corvale.db", "SN1", 1.5), "331774e5ab417d4c");
  AccumKey a = AccumKey::make("corvale.db", "", 2.0, {45.0, -90.0});
  AccumKey b = AccumKey::make("corvale.db", "", 2.0, {45.00001, -90.0});
  EXPECT_TRUE(a.same_view(b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.same_view(AccumKey::make("corvale.db", "", 2.5, {45.0, -90.0})));
}

}  // namespace
}  // namespace corvale::mapping
