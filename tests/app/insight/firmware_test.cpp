/*
 * Checks the detection of firmware changes on the robot and its attachments. check takes the
 * recent readings, compares them with the versions remembered per serial, returns the differences
 * and saves the new state, so each call changes what the next one reports. Attachment versions are
 * remembered per head type, because heads are swapped back and forth. The memory is a JSON file in
 * the data directory unless a SeenStore is passed in.
 */
#include "app/insight/firmware.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/sample_writer.h"

namespace corvale::firmware {
namespace {

using testing::Columns;

// Readings go in through a SampleWriter and are read through the store, both on the same database
// file. The clock is the fixed now_, so ages are exact.
class FirmwareTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    writer_ = std::make_unique<testing::SampleWriter>(db_path());
    session_ = writer_->start_session("SN1");
    std::filesystem::create_directories(data_dir());
  }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  storage::QueryFn query() {
    // Captures the fixture itself, so the function must not outlive the test.
    return [this](std::string_view sql, const sqlite::Params& params) { return store_->query(sql, params); };
  }
  // A reading `ago` seconds before the check.
  void report(double ago, Columns columns) { writer_->add(session_, now_ - ago, "SN1", columns); }
  std::vector<Change> check_now(const std::optional<SeenStore>& store = std::nullopt) {
    // Without a store the file in data_dir is used. Calling this twice without a new reading
    // should report nothing the second time.
    return check(query(), data_dir(), "SN1", now_, store);
  }
  Json seen_file() const {
    std::ifstream file(data_dir() / SEEN_FILE);
    std::stringstream text;
    text << file.rdbuf();
    return json_text::parse(text.str());
  }

  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<testing::SampleWriter> writer_;
  std::int64_t session_ = 0;
  double now_ = 1'700'000'000.0;
};

TEST_F(FirmwareTest, TheFirstCheckIsTheBaselineAndTheFileKeepsIt) {
  report(8 * 86400, {{"head_type", 1}, {"head_fw", "0.9.0"}});  // older than the look-back
  // Three days old is still within the look-back, so this head is remembered beside the newer one,
  // while type 1 above does not reach the file.
  report(3 * 86400, {{"head_type", 2}, {"head_fw", "2.0.1"}});
  report(600, {{"fw_version", "3.9.1"}, {"ble_version", "1.1"}, {"head_type", 3}, {"head_fw", "1.2.0"}});
  EXPECT_TRUE(check_now().empty());
  EXPECT_EQ(seen_file().dump(),
            R"({"SN1":{"ble_version":"1.1","fw_version":"3.9.1","head_fw_by_type":{"2":"2.0.1","3":"1.2.0"}}})");
  std::ifstream file(data_dir() / SEEN_FILE);
  std::string first_line;
  std::getline(file, first_line);
  // A lone brace shows that the file is written over several lines, and the next check that no
  // temporary file stays behind.
  EXPECT_EQ(first_line, "{");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "firmware_seen.json.tmp"));

  // Swapping between the two known heads reports nothing.
  report(300, {{"head_type", 2}, {"head_fw", "2.0.1"}});
  EXPECT_TRUE(check_now().empty());
  report(200, {{"head_type", 3}, {"head_fw", "1.2.0"}});
  EXPECT_TRUE(check_now().empty());
}

TEST_F(FirmwareTest, UpdatesAndNewHeadsAreReported) {
  report(600, {{"fw_version", "3.9.1"}, {"head_type", 3}, {"head_fw", "1.2.0"}});
  EXPECT_TRUE(check_now().empty());
  report(500, {{"fw_version", "3.10.0"}});
  report(400, {{"head_type", 1}, {"head_fw", "0.9.0"}});
  // A head type seen for the first time has no old version, yet it is reported, because this robot
  // already has a baseline.
  EXPECT_EQ(check_now(), (std::vector<Change>{{"System firmware", "3.9.1", "3.10.0"},
                                              {"Snow Blower firmware", std::nullopt, "0.9.0"}}));
  EXPECT_TRUE(check_now().empty());
  report(300, {{"head_type", 3}, {"head_fw", "1.3.0"}});
  // The mower head is compared with the 1.2.0 kept from before the blower was attached.
  EXPECT_EQ(check_now(), (std::vector<Change>{{"Lawn Mower firmware", "1.2.0", "1.3.0"}}));
}

TEST_F(FirmwareTest, NoRealAttachmentReadingIsNoComparison) {
  report(600, {{"fw_version", "3.9.1"}, {"head_type", 3}, {"head_fw", "1.2.0"}});
  EXPECT_TRUE(check_now().empty());
  // Neither head type 0 nor version 0.0.0 is a real reading. Remembering either would announce a
  // false change once the true value arrives.
  report(500, {{"head_type", 0}, {"head_fw", "1.0.0"}});
  EXPECT_TRUE(check_now().empty());
  report(400, {{"head_type", 2}, {"head_fw", "0.0.0"}});
  EXPECT_TRUE(check_now().empty());
  EXPECT_EQ(seen_file()["SN1"]["head_fw_by_type"].dump(), R"({"3":"1.2.0"})");
}

TEST_F(FirmwareTest, ASwapRowWithTheNewTypeButNoVersionAnnouncesNothing) {
  report(600, {{"fw_version", "3.9.1"}, {"head_type", 3}, {"head_fw", "1.2.0"}});
  EXPECT_TRUE(check_now().empty());
  // Type and version must come from the same row. Pairing this type with the older 1.2.0 would
  // announce a blower version that never existed.
  report(100, {{"head_type", 1}});  // the blower's version has not arrived yet
  EXPECT_TRUE(check_now().empty());
  EXPECT_EQ(seen_file()["SN1"]["head_fw_by_type"].dump(), R"({"3":"1.2.0"})");
}

TEST_F(FirmwareTest, NothingWithinTheLookBackWritesNothing) {
  report(8 * 86400, {{"fw_version", "3.9.1"}});
  EXPECT_TRUE(check_now().empty());
  // With nothing to compare, no empty baseline is left behind.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / SEEN_FILE));
}

// The change is returned even though saving throws. Since held keeps 3.9.1, the second check finds
// the same difference, so a change may be announced twice but is not lost.
TEST_F(FirmwareTest, AFailedSaveReportsTheSameChangeAgain) {
  Json held = Json{{"SN1", {{"fw_version", "3.9.1"}, {"head_fw_by_type", Json::object()}}}};
  int saves = 0;
  SeenStore failing{[&] { return held; },
                    [&](const Json&) {
                      ++saves;
                      throw std::runtime_error("disk full");
                    }};
  report(60, {{"fw_version", "3.10.0"}});
  const std::vector<Change> expected = {{"System firmware", "3.9.1", "3.10.0"}};
  EXPECT_EQ(check_now(failing), expected);
  EXPECT_EQ(check_now(failing), expected);
  EXPECT_EQ(saves, 2);
  // A memory that cannot be loaded counts as empty, so the current versions are saved and nothing
  // is announced.
  SeenStore unreadable{[]() -> Json { throw std::runtime_error("bad"); }, [&](const Json& j) { held = j; }};
  EXPECT_TRUE(check_now(unreadable).empty());  // starts fresh: a baseline again
  EXPECT_EQ(held["SN1"]["fw_version"], "3.10.0");
}

// Codes come as text; unknown numbers and non-numbers share the general name.
TEST(HeadName, KnownCodesAndTheRest) {
  EXPECT_EQ(head_name("1"), "Snow Blower");
  EXPECT_EQ(head_name("5"), "Mower Pro");
  EXPECT_EQ(head_name("9"), "Attachment");
  EXPECT_EQ(head_name("x"), "Attachment");
}

}  // namespace
}  // namespace corvale::firmware
