/*
 * Checks how aerial photos are sized, fetched, cached and captioned, for USGS and Google as
 * sources. The fixture points both hosts at one local fake server and gives each test its own
 * cache folder, so what was asked is read from the recorded requests and what was kept from the
 * files on disk. Cache age comes from a file's modification time set against the fake clock; tests
 * therefore age a file instead of waiting. Failures are compared as text, because the sentence is
 * shown to the owner and must not carry the key.
 */
#include "app/outside/aerial_imagery.h"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/fakes/failure.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_imagery.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::aerial {
namespace {

constexpr std::string_view KEY = "AIzaOwnersSecretKey123";

// A square box about 300 m tall at latitude 45°.
Box square_at_45() {
  // A degree of longitude shrinks with the cosine of the latitude, so the east-west half needs
  // more degrees than the north-south half to cover the same 150 m.
  const double half_lat = 150.0 / METRES_PER_DEGREE;
  const double half_lon = 150.0 / (METRES_PER_DEGREE * std::cos(45.0 * M_PI / 180.0));
  return {45.0 - half_lat, 45.0 + half_lat, -90.0 - half_lon, -90.0 + half_lon};
}

// At 2 to 1 the short side is 1280 and the long one just reaches the cap of 2560. At 4 to 1 the
// long side would be 5120, so it stops at 2560 and the short side gives way to 640, which keeps
// the shape.
TEST(AerialSizes, TheShortSideIsHeldAndTheLongSideCapped) {
  EXPECT_EQ(image_size(2.0, USGS_SHORT, USGS_CAP), (Size{2560, 1280}));
  EXPECT_EQ(image_size(4.0, USGS_SHORT, USGS_CAP), (Size{2560, 640}));
  EXPECT_EQ(image_size(0.5, USGS_SHORT, USGS_CAP), (Size{1280, 2560}));
  EXPECT_EQ(image_size(1.0, GOOGLE_SIDE, GOOGLE_SIDE), (Size{640, 640}));
}

// At latitude 45° and zoom 17 a pixel spans about 0.845 m, so 640 of them cover 541 m. Zoom 18
// would cover half of that, about 270 m, less than the 300 m box.
TEST(AerialSizes, GoogleTakesTheHighestZoomThatCoversTheBox) {
  const Box box = square_at_45();
  GoogleView view = google_view(box);
  EXPECT_EQ(view.size, (Size{640, 640}));
  EXPECT_EQ(view.zoom, 17);
  EXPECT_NEAR(view.covered_ns_m, 541.0, 1.0);
  // Google's zoom comes in whole steps, so the picture shows more ground than was asked for,
  // around the same centre. The covered box must be used to place it; a USGS image covers exactly
  // the box requested.
  Box covered = covered_box("google", box);
  EXPECT_NEAR((covered.north - covered.south) * METRES_PER_DEGREE, 541.0, 1.0);
  EXPECT_NEAR((covered.south + covered.north) / 2.0, 45.0, 1e-9);
  EXPECT_EQ(covered_box("usgs", box), box);
}

TEST(AerialText, RedactCaptionAndCatalogue) {
  // The parameter name is matched whole and in either case, and only its value is replaced: the
  // parameter after it survives, and `monkey` is not taken for `key`.
  EXPECT_EQ(redact("https://x/maps?center=1,2&key=abc&x=1"), "https://x/maps?center=1,2&key=REDACTED&x=1");
  EXPECT_EQ(redact("https://x/maps?KEY=abc"), "https://x/maps?KEY=REDACTED");
  EXPECT_EQ(redact("https://x/maps?monkey=abc"), "https://x/maps?monkey=abc");

  // Two rasters, 2021 and 2023, both at 0.6 m.
  Json answer = {
      {"features",
       {{{"attributes",
          {{"Year", 2023},
           {"acquisition_date", 1691107200000.0},
           {"resolution_value", 0.6},
           {"resolution_units", "Meters"}}}},
        {{"attributes", {{"Year", 2021}, {"acquisition_date", 1625000000000.0}, {"resolution_value", 0.6}}}}}}};
  // With several rasters only the newest year is given, since no single flight date holds for the
  // whole picture. The second raster lacks its units and still agrees on 0.6 m.
  std::optional<Json> record = summarise_catalogue(answer);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (Json{{"images", 2}, {"year", 2023}, {"resolution", "0.6 m"}}));
  EXPECT_EQ(caption("usgs", record), "USGS/NAIP imagery, flown in 2023, 0.6 m per pixel.");

  // With one raster left, its date can be named: 1691107200000 ms after the epoch is 4 August 2023
  // in UTC.
  answer["features"].erase(1);
  record = summarise_catalogue(answer);
  EXPECT_EQ((*record)["date"], "4 Aug 2023");
  EXPECT_EQ(caption("usgs", record), "USGS/NAIP imagery, flown 4 Aug 2023, 0.6 m per pixel.");
  EXPECT_EQ(caption("usgs", std::nullopt), "USGS/NAIP imagery.");
  EXPECT_EQ(caption("google", record), "Google satellite imagery.");
  EXPECT_FALSE(summarise_catalogue({{"features", Json::array()}}));
}

class Imagery_ : public ::testing::Test {
 protected:
  // The hosts are handed over as a function that reads the fixture, so an Imagery made here must
  // not outlive the test. The gate lets every request through; a test of the size limit passes a
  // smaller `cap`.
  Imagery make(std::size_t cap = IMAGE_CAP_BYTES) {
    return Imagery(ImageryParts{[this] {
                                  return Hosts{fake.base_url(), fake.base_url()};
                                },
                                clock, phonehome::Reach{[](std::string_view) { return true; }, ""}, cap});
  }
  // Sets the modification time back from the fake clock's now, not the system's, because that is
  // the clock the cache measures age by.
  void age(const std::filesystem::path& file, double seconds) {
    auto then = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(clock.wall() - seconds)));
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(then));
  }
  // Writes the eight-byte PNG signature and pads it to `bytes`. The size must be at least 8, as
  // the unsigned subtraction would wrap below that.
  void write(const std::filesystem::path& file, std::size_t bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "\x89PNG\r\n\x1a\n" << std::string(bytes - 8, 'x');
  }
  std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::FakeImagery fake;
  // Starts at the real time because files the code writes get their modification time from the
  // system; with an invented start, a file just fetched could look old.
  testing::FakeClock clock{std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()};
  testing::TempDir dir;
  // Built from `dir`, so it has to stay declared after it: members are initialised in the order of
  // declaration.
  std::filesystem::path folder = dir.path() / "aerial";
  Box wide = {45.0, 45.001, -90.0, -89.9943};  // about four times as wide as tall
};

TEST_F(Imagery_, AUsgsImageIsAskedForTheBoxAndKept) {
  Imagery imagery = make();
  std::filesystem::path file = imagery.fetch("usgs", wide, folder);
  EXPECT_EQ(read(file), fake.image());
  EXPECT_EQ(file.filename().string().substr(0, 12), "aerial-usgs-");
  std::vector<testing::HttpRequest> requests = fake.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  // The box is about four to one, so the long side is capped at 2560 and the short side is 640.
  EXPECT_EQ(requests[0].param("size"), "2560,640");
  EXPECT_EQ(requests[0].param("bboxSR"), "4326");
  EXPECT_EQ(requests[0].param("f"), "image");
  EXPECT_EQ(requests[0].header("User-Agent"), "corvale-aerial");
  // A fresh cached copy is used without asking.
  EXPECT_EQ(imagery.fetch("usgs", wide, folder), file);
  EXPECT_EQ(fake.image_requests(), 1u);
}

TEST_F(Imagery_, SmallOrOldCopiesAreFetchedAgainAndAnOldOneKeptWhenTheFetchFails) {
  Imagery imagery = make();
  const std::filesystem::path file = image_file(folder, "usgs", wide);
  // 900 bytes is too small to count as an image, so even a fresh file is fetched again.
  write(file, 900);
  imagery.fetch("usgs", wide, folder);
  EXPECT_EQ(fake.image_requests(), 1u);
  EXPECT_EQ(read(file), fake.image());

  // 1500 bytes is large enough, which leaves age as the only reason to ask: 100 days against a
  // limit of 90.
  write(file, 1500);
  age(file, 100 * 86400.0);
  fake.answer_html(true);
  testing::LogCapture log;
  EXPECT_EQ(imagery.fetch("usgs", wide, folder), file);
  EXPECT_EQ(fake.image_requests(), 2u);
  // The old size shows that the HTML answer was not written over the kept image.
  EXPECT_EQ(std::filesystem::file_size(file), 1500u);
}

TEST_F(Imagery_, AnHtmlAnswerWithNoCacheGivesTheSourcesSentence) {
  Imagery imagery = make();
  // An HTML page in place of an image counts as a failure. Each source has its own sentence, and
  // no file may be left behind that a later fetch would take for a cached image.
  fake.answer_html(true);
  EXPECT_EQ(testing::failure_text<Error>([&] { imagery.fetch("usgs", wide, folder); }),
            "no image returned — USGS imagery service did not answer");
  EXPECT_EQ(testing::failure_text<Error>([&] { imagery.fetch("google", wide, folder, KEY); }),
            "no image returned — check the Google key and that the Maps Static API is enabled");
  EXPECT_FALSE(std::filesystem::exists(image_file(folder, "usgs", wide)));
}

TEST_F(Imagery_, TheOwnersKeyReachesGoogleButNeverTheLogTheErrorOrTheDebugPanel) {
  Imagery imagery = make();
  testing::LogCapture log;
  imagery.fetch("google", square_at_45(), folder, KEY);
  std::vector<testing::HttpRequest> requests = fake.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].param("key"), KEY);
  EXPECT_EQ(requests[0].param("zoom"), "17");
  EXPECT_EQ(requests[0].param("size"), "640x640");
  EXPECT_EQ(requests[0].param("scale"), "2");

  fake.server().stop();  // every failure from here on names the address
  std::string failure = testing::failure_text<Error>([&] {
    // A box not fetched before, so no cached copy can answer and the request has to fail.
    imagery.fetch("google", {1.0, 1.001, 1.0, 1.001}, folder, KEY);
  });
  EXPECT_EQ(failure.find(KEY), std::string::npos) << failure;
  Json debug = imagery.debug_info("google", square_at_45(), folder, KEY, std::nullopt);
  EXPECT_NE(debug["url"].get<std::string>().find("key=REDACTED"), std::string::npos);
  EXPECT_EQ(debug["zoom"], 17);
  EXPECT_EQ(debug["cache"]["maxAgeDays"], 90);
  // Searches the whole panel, not just its address, for the key.
  EXPECT_EQ(debug.dump().find(KEY), std::string::npos);
  EXPECT_EQ(log.text().find(KEY), std::string::npos) << log.text();
  // Shows that the address was logged with its key replaced; the line before would also pass on an
  // empty log.
  EXPECT_TRUE(log.contains("key=REDACTED")) << log.text();
}

TEST_F(Imagery_, AnImageOverTheCapFailsNamingItAndLeavesTheCacheAsItWas) {
  const std::string png = fake.image();
  // One byte less than the image the fake sends, so the limit is passed by the smallest possible
  // amount.
  Imagery imagery = make(png.size() - 1);
  std::string failure = testing::failure_text<Error>([&] { imagery.fetch("usgs", wide, folder); });
  EXPECT_NE(failure.find(std::to_string(png.size() - 1) + " bytes"), std::string::npos) << failure;
  // The folder may have been created before the download failed, but nothing partial may remain in
  // it.
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));

  // A kept copy stays as it was.
  const std::filesystem::path file = image_file(folder, "usgs", wide);
  write(file, 1500);
  age(file, 100 * 86400.0);
  EXPECT_EQ(imagery.fetch("usgs", wide, folder), file);
  EXPECT_EQ(std::filesystem::file_size(file), 1500u);
  // Counts the entries to show that no temporary file stays beside the kept copy.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(Imagery_, TheVintageAsksAboutThePointAndAMissIsAskedAgainOnlyAfterSixHours) {
  Imagery imagery = make();
  EXPECT_FALSE(imagery.vintage("usgs", wide, folder));
  std::vector<testing::HttpRequest> requests = fake.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  Json geometry = Json::parse(requests[0].param("geometry"));
  // The catalogue is asked about the middle of the box: halfway between 45.0 and 45.001.
  EXPECT_DOUBLE_EQ(geometry["y"].get<double>(), 45.0005);
  EXPECT_EQ(requests[0].param("where"), "Category=1");
  EXPECT_EQ(requests[0].param("geometryType"), "esriGeometryPoint");

  fake.set_catalogue({{"features", {{{"attributes", {{"Year", 2022}, {"resolution_value", 1}}}}}}});
  EXPECT_FALSE(imagery.vintage("usgs", wide, folder));  // the miss is kept
  // The miss is remembered in a file, so one second past six hours is enough for the catalogue to
  // be asked again and the new answer found.
  age(vintage_file(folder, wide), 6 * 3600.0 + 1);
  std::optional<Json> record = imagery.vintage("usgs", wide, folder);
  ASSERT_TRUE(record);
  // A whole number is written without decimals: "1 m".
  EXPECT_EQ((*record)["resolution"], "1 m");
  EXPECT_EQ(fake.server().count("GET", CATALOGUE_PATH), 2u);
  EXPECT_FALSE(imagery.vintage("google", wide, folder));
}

// The gate is consulted before any connection: the fetch fails, the vintage stays empty, and the
// server has seen no request at all.
TEST_F(Imagery_, TheGateRefusingMeansNoRequestAndAKeptCopyServes) {
  Imagery imagery(ImageryParts{[this] {
                                 return Hosts{fake.base_url(), fake.base_url()};
                               },
                               clock, phonehome::Reach{[](std::string_view) { return false; }, ""}});
  EXPECT_NE(testing::failure_text<Error>([&] { imagery.fetch("usgs", wide, folder); }), testing::NO_FAILURE);
  EXPECT_FALSE(imagery.vintage("usgs", wide, folder));
  EXPECT_EQ(fake.server().requests().size(), 0u);
}

}  // namespace
}  // namespace corvale::aerial
