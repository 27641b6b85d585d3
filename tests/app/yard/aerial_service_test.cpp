/*
 * Drives the real aerial service through aerial_view with both image hosts pointed at a fake
 * server on loopback, so the requests sent can be read back. The long test is one chain: a mowed
 * session gives the yard its frame, the record fetches a photo, the offset and the wall then ask
 * for shifted boxes, and a cached file is dropped last. Its steps share one cache and one request
 * log, so the expected counts and log positions depend on their order. A second test checks how
 * host addresses are judged and built.
 */
#include "app/yard/aerial_service.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/yard/aerial_view.h"
#include "tests/app/mapping/mapping_fixture.h"
#include "tests/fakes/fake_imagery.h"

namespace corvale::aerial_service {
namespace {

// The yard's framing over the real aerial service, with the image services on loopback.
class AerialServiceTest : public testing::MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    // The pipeline and the service come first because the framing is built from both. The members
    // are declared in the same order, so the framing is destroyed before them.
    pipeline_ = new_pipeline();
    aerial_ = std::make_unique<AerialService>(
        aerial::ImageryParts{[this] {
                               return aerial::Hosts{fake_.base_url(), fake_.base_url()};
                             },
                             clock_, phonehome::Reach{[](std::string_view) { return true; }, ""}});
    std::filesystem::path dir = data_dir();
    framing_ = std::make_unique<yard_bounds::YardFraming>(
        yard_bounds::FramingParts{*store_, pipeline_->origins(), db_path(), *aerial_, [dir] { return dir; }, clock_});
    settings_.robots.push_back(config::Robot{.host = "h", .serial = "SN1"});
  }
  aerial_view::Services services() { return {*framing_, data_dir(), {"SN1"}}; }

  testing::FakeImagery fake_;
  std::unique_ptr<mapping::Pipeline> pipeline_;
  std::unique_ptr<AerialService> aerial_;
  std::unique_ptr<yard_bounds::YardFraming> framing_;
  config::Settings settings_;
};

TEST_F(AerialServiceTest, ARecordedYardGetsAPlacedCreditedPhotoAndKeepsItsFrame) {
  mow(writer_->start_session("SN1"), "SN1", {.count = 600});
  std::filesystem::create_directories(data_dir());
  // The acquisition date is in milliseconds since 1970: 1691107200000 is 4 Aug 2023 UTC, the day
  // the caption must print. The resolution of 0.6 becomes its metres per pixel.
  fake_.set_catalogue(
      {{"features",
        {{{"attributes", {{"Year", 2023}, {"acquisition_date", 1691107200000.0}, {"resolution_value", 0.6}}}}}}});
  Json record = aerial_view::aerial_record(services(), settings_, {.core = "SN1"});
  ASSERT_EQ(record["available"], true) << record.dump();
  EXPECT_EQ(record["source"], "usgs");
  EXPECT_EQ(record["caption"], "USGS/NAIP imagery, flown 4 Aug 2023, 0.6 m per pixel.");
  // The square photo box holds the 60 × 40 m yard with its margin.
  const double wide = record["east1"].get<double>() - record["east0"].get<double>();
  // The longer side of the yard sets the square, so the width is 60 m times the margin and the 40
  // m side gets the same length.
  EXPECT_NEAR(wide, 60.0 * aerial::MARGIN, 2.0);
  EXPECT_NEAR(record["north1"].get<double>() - record["north0"].get<double>(), wide, 0.5);
  EXPECT_EQ(aerial_view::aerial_png(services(), settings_, {.core = "SN1"}), fake_.image());
  EXPECT_EQ(fake_.image_requests(), 1u);  // the second photo came from the cache

  Json frames = *json_text::parse_file(data_dir() / "yardframe.json");
  EXPECT_TRUE(frames.contains("local|SN1")) << frames.dump();

  // An offset photographs the ground it slides over: the box moves back, the corners stay.
  settings_.set_aerial_offset("SN1", 3.0, -2.0);
  Json moved = aerial_view::aerial_record(services(), settings_, {.core = "SN1"});
  EXPECT_NEAR(moved["east0"].get<double>(), record["east0"].get<double>(), 1e-6);
  EXPECT_NEAR(moved["north0"].get<double>(), record["north0"].get<double>(), 1e-6);
  std::vector<testing::HttpRequest> asked = fake_.server().requests();
  auto bbox = [](const testing::HttpRequest& request) {
    std::vector<double> edges;
    std::stringstream text(request.param("bbox"));
    for (std::string part; std::getline(text, part, ',');) edges.push_back(std::stod(part));
    return edges;  // west, south, east, north
  };
  ASSERT_EQ(fake_.image_requests(), 2u);
  std::vector<std::vector<double>> boxes;
  for (const testing::HttpRequest& request : asked) {
    // The server logs the catalogue lookups too. Keeping just the export path leaves the first
    // photo's box at index 0 and the offset one at index 1.
    if (request.path == aerial::EXPORT_PATH) boxes.push_back(bbox(request));
  }
  ASSERT_EQ(boxes.size(), 2u);
  const std::vector<double>& before = boxes[0];
  const std::vector<double>& after = boxes[1];
  EXPECT_NEAR((before[1] - after[1]) * aerial::METRES_PER_DEGREE, -2.0, 1e-3);
  // A longitude difference has no fixed length in metres, so here the test checks just the
  // direction: a positive east offset moves the fetched box west.
  EXPECT_LT(after[0], before[0]);

  // The wall draws its photo over the unmoved box, so the corrected ground lands slid by the
  // owner's correction: the ground fetched lies 3 m west and 2 m north of the box drawn.
  std::optional<aerial_view::WallPhoto> wall = aerial_view::wall_photo(services(), settings_, "1.5");
  ASSERT_TRUE(wall.has_value());
  const std::vector<double> fetched = bbox(fake_.server().requests().back());
  EXPECT_NEAR((wall->geo_box.a - fetched[1]) * aerial::METRES_PER_DEGREE, -2.0, 1e-3);
  // A degree of longitude shrinks with the cosine of the latitude, so east-west lengths are scaled
  // at the middle of the box. At 60 degrees, for example, it spans half the metres of a degree of
  // latitude.
  const double east_metres =
      aerial::METRES_PER_DEGREE * std::cos((wall->geo_box.a + wall->geo_box.b) / 2.0 * M_PI / 180.0);
  EXPECT_NEAR((wall->geo_box.c - fetched[0]) * east_metres, 3.0, 0.05);
  const double ground_aspect = (wall->geo_box.d - wall->geo_box.c) * east_metres /
                               ((wall->geo_box.b - wall->geo_box.a) * aerial::METRES_PER_DEGREE);
  EXPECT_NEAR(ground_aspect, 1.5, 0.01);

  // Dropping the cache deletes the file of the core's default box.
  EXPECT_EQ(aerial_view::drop_aerial_cache(services(), settings_, "SN1"), 1);
}

TEST_F(AerialServiceTest, LoopbackHostsAreThisMachine) {
  EXPECT_TRUE(on_this_machine({"http://127.0.0.1:8000", "https://localhost:9"}));
  EXPECT_FALSE(on_this_machine({"http://127.0.0.1:8000", "https://maps.example"}));
  EXPECT_FALSE(on_this_machine({"https://127.0.0.1.example:1", "http://127.0.0.1:1"}));
  config::Settings blank;
  blank.aerial_usgs_url = "";
  blank.aerial_google_url = "https://maps.example/";
  aerial::Hosts hosts = hosts_from(blank);
  EXPECT_EQ(hosts.usgs, config::USGS_IMAGERY_URL);
  // The trailing slash is trimmed from the configured address.
  EXPECT_EQ(hosts.google, "https://maps.example");
}

}  // namespace
}  // namespace corvale::aerial_service
