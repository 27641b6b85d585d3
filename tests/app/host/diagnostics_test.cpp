/*
 * Checks the support report and its sending: the helpers that shorten serials, word ages, scrub
 * text and read logs, then the whole report built from a sample yard, then a submission to a fake
 * intake. The report gathers settings, statuses, database figures and log lines, and must let no
 * private value through. A section that cannot read its source says so in its own place, and the
 * report goes on to the closing note.
 */
#include "app/host/diagnostics.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/host/box_cert.h"
#include "tests/app/host/report_fixture.h"
#include "tests/fakes/fake_vendor.h"

namespace corvale::diagnostics {
namespace {

using testing::FakeVendor;
using testing::ReportFixture;
using testing::TempDir;

// Matches a whole line. The added newlines let the first and last lines match too, and keep
// "Samples       40" from being found in "Samples       400".
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

// The last four characters are shown only if something is left to hide: "ABCD" would be given away
// whole, so it becomes the ellipsis alone. Ages change unit at 90 seconds, 90 minutes and 48
// hours. Seconds and minutes are cut, so 5399 s, 89.98 minutes, reads 89; hours are rounded, so
// 172799 s reads 48.0.
TEST(DiagnosticsText, RedactsSerialsAndWordsAges) {
  EXPECT_EQ(redact_serial(std::nullopt), "(none)");
  EXPECT_EQ(redact_serial(""), "(none)");
  EXPECT_EQ(redact_serial("ABC"), "\u2026");
  EXPECT_EQ(redact_serial("ABCD"), "\u2026");
  EXPECT_EQ(redact_serial("ABCDE"), "\u2026BCDE");
  EXPECT_EQ(redact_serial("SN7F3K2Q9X1A"), "\u20269X1A");
  const std::vector<std::pair<std::optional<double>, std::string>> ages = {
      {std::nullopt, "never"},    {42.9, "42s ago"},       {89, "89s ago"},
      {90, "1 min ago"},          {5399, "89 min ago"},    {5400, "1.5 hours ago"},
      {172799, "48.0 hours ago"}, {172800, "2.0 days ago"}};
  for (const auto& [seconds, text] : ages) EXPECT_EQ(age(seconds), text);
}

// Known serials go at any length: SN12345678 has ten characters, too few to be caught by its form.
// An unknown word needs twelve, with both a capital and a digit. The empty entry among the known
// ones must be skipped, since an empty text is found everywhere. A topic goes from a full address,
// while a short one after a slash and one without a slash stay.
TEST(DiagnosticsText, ScrubWithholdsSerialsTopicsAndAddresses) {
  struct Case {
    const char* text;
    std::vector<std::string> known;
    const char* scrubbed;
  };
  const std::vector<Case> cases = {
      {"subscribed to snowbot/SN12345678/device/data_feedback",
       {"SN12345678"},
       "subscribed to snowbot/\u20265678/device/data_feedback"},
      {"short ABC and SN12345678 both", {"", "SN12345678", "SN1234567890AB"}, "short ABC and \u20265678 both"},
      {"an unknown AB12CD34EF56 here", {}, "an unknown \u2026EF56 here"},
      {"no digit ABCDEFGHIJKL kept", {}, "no digit ABCDEFGHIJKL kept"},
      {"no capital 123456789012_ kept", {}, "no capital 123456789012_ kept"},
      {"eleven AB12CD34EF5 kept", {}, "eleven AB12CD34EF5 kept"},
      {"https://ntfy.sh/corvale-ab12cd34 posted", {}, "https://ntfy.sh/corvale-(topic withheld) posted"},
      {"topic /corvale-ab1 kept", {}, "topic /corvale-ab1 kept"},
      {"a bare corvale-ab12cd34 kept", {}, "a bare corvale-ab12cd34 kept"},
      {"mail owner.name+yard@mail.example.net now", {}, "mail (email withheld) now"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub(c.text, c.known), c.scrubbed) << c.text;
}

class LogFiles : public ::testing::Test {
 protected:
  TempDir folder;
  std::filesystem::path log = folder.path() / "corvale.log";
  // Binary mode keeps line ends and invalid bytes as given, and each call replaces the file's
  // former content.
  void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
};

// Two limits apply, bytes and lines. The text is longer than TAIL_BYTES but has far fewer than
// 100000 lines, so the first call is cut by bytes; the call for 60 is cut by lines.
TEST_F(LogFiles, TailReadsTheLastBytesAndDropsTheFragmentBeforeThem) {
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + " of the program log\n";
  write(log, text);
  const auto all = tail(log, 100000);
  ASSERT_FALSE(all.empty());
  // The first whole line after the cut, and nothing of the line the cut fell into.
  const std::string window = text.substr(text.size() - TAIL_BYTES);
  // The text between the window's first and second newline. What stands before the first belongs
  // to the line that was cut.
  const std::string first_whole =
      window.substr(window.find('\n') + 1, window.find('\n', window.find('\n') + 1) - window.find('\n') - 1);
  EXPECT_EQ(all.front(), first_whole);
  // The search starts at size - 2 to step over the closing newline. For "a\nbc\n", five
  // characters, it finds the newline at 1 and takes 5 - 1 - 2 = 2 characters from 2 on: "bc".
  EXPECT_EQ(all.back(),
            text.substr(text.rfind('\n', text.size() - 2) + 1, text.size() - text.rfind('\n', text.size() - 2) - 2));
  const auto last = tail(log, 60);
  ASSERT_EQ(last.size(), 60u);
  EXPECT_EQ(last.back(), all.back());
  EXPECT_TRUE(tail(folder.path() / "missing.log").empty());
  // Neither byte can occur in UTF-8, and each becomes a replacement character of its own. The
  // space after \xfe also ends the escape, which would otherwise take in the letters b and a.
  write(log, "short\n\xff\xfe bad bytes\n");
  EXPECT_EQ(tail(log), (std::vector<std::string>{"short", "\uFFFD\uFFFD bad bytes"}));
}

TEST_F(LogFiles, TheFullLogIsOldestFirstAndKeepsItsNewestCharacters) {
  // The higher number is the older file. There is no .2, and the gap is passed over without a
  // heading.
  write(folder.path() / "corvale.log.3", "three\n");
  write(folder.path() / "corvale.log.1", "one\n");
  write(log, "now\n");
  const std::string full = read_full_log(log);
  EXPECT_EQ(full,
            "===== corvale.log.3 =====\nthree\n\n===== corvale.log.1 =====\none\n\n===== corvale.log =====\nnow\n");
  // The limit applies to the joined text, headings included, and keeps its end.
  EXPECT_EQ(read_full_log(log, 10), full.substr(full.size() - 10));
  // Each of these letters takes two bytes in UTF-8, so a limit of 3 that returns three whole
  // letters counts characters, not bytes.
  write(log, "\u00e9\u00e9\u00e9\u00e9");
  EXPECT_EQ(read_full_log(log, 3), "\u00e9\u00e9\u00e9");
}

TEST(DiagnosticsAerial, SaysWhichPhotoIsUsedAndNothingOfWhereItIs) {
  // The first core has all values, the second only a null name, so its lines show the defaults.
  // The box holds coordinates to prove that they stay out of the text.
  const Json entries = Json::array({{{"core", "SN7F3K2Q9X1A"},
                                     {"requested", "google"},
                                     {"hasGoogleKey", false},
                                     {"debugOn", true},
                                     {"offsetEast", 1.5},
                                     {"offsetNorth", -0.25},
                                     {"vintage", {{"date", "2023-06-14"}, {"resolution", "0.6 m"}}},
                                     {"box", {{"west", -90.39}, {"east", -90.38}}},
                                     {"usgs",
                                      {{"cache", {{"ageHours", 5.25}, {"kb", 812.4}, {"maxAgeDays", 30}}},
                                       {"groundSpanM", 402.4},
                                       {"metersPerPixel", 0.393}}},
                                     {"google", {{"cache", {{"ageHours", nullptr}}}}}},
                                    {{"core", nullptr}}});
  // Google was chosen without a key, so the USGS photo is the one in use and a line says why.
  // Numbers are rounded for reading: 402.4 m to 402, 0.393 to 0.39, 812.4 KB to 812, and 5.25 h to
  // 5.2. A null age means that no photo is on disk.
  const std::vector<std::string> expected = {"Core                  \u20269X1A",
                                             "  Source chosen       google  (no Google key saved)",
                                             "  Debug panel         on",
                                             "  Photo in use        USGS/NAIP, flown 2023-06-14, 0.6 m per pixel",
                                             "                      <- Google was chosen. No key has been saved.",
                                             "  Ground covered      402 m across, 0.39 m per pixel",
                                             "  Cached USGS photo   812 KB, 5.2 h old (refetched after 30 days)",
                                             "  Cached Google photo none on disk",
                                             "  Photo nudged by     +1.50 m east, -0.25 m north   <- set by hand",
                                             "Core                  the only core",
                                             "  Source chosen       usgs",
                                             "  Debug panel         off",
                                             "  Photo in use        USGS/NAIP",
                                             "  Cached USGS photo   none on disk",
                                             "  Cached Google photo none on disk",
                                             "  Photo nudged by     not moved"};
  EXPECT_EQ(aerial_lines(entries), expected);
}

class Report : public ::testing::Test {
 protected:
  ReportFixture yard;
  // Built anew on each call, so a test can change its copy. Settings and storage are borrowed from
  // the yard, which has to live until the report is built.
  Inputs inputs() {
    Inputs in;
    in.version = "1.0.12";
    in.settings = &yard.settings;
    in.storage = yard.store.get();
    // The error text carries a serial and a topic on purpose: they must be scrubbed from the
    // recorder's lines as well as from the log.
    in.statuses = Json::array({{{"label", "SN7F3K2Q9X1A"},
                                {"state", "recording"},
                                {"connected", true},
                                {"sessionId", 3},
                                {"messages", 1200},
                                {"secondsSinceMessage", 4.2},
                                {"error", "lost SN7F3K2Q9X1A at ntfy.sh/corvale-ab12cd34"}}});
    in.log_file = yard.folder.path() / "corvale.log";
    // 750 seconds before the fixture's clock, which the report words as 12.5 min.
    in.started_at = yard.clock.wall() - 750;
    in.lan_addresses = {"192.168.1.20"};
    in.config_dir = yard.folder.path() / "tls";
    in.now = yard.clock.wall();
    return in;
  }
};

TEST_F(Report, AWholeReportHoldsNoSerialCoordinateTopicOrAddress) {
  // Puts a serial, a mail address and a topic into the log. The temporary stream closes at the end
  // of the statement, so the lines are on disk before the report reads them.
  std::ofstream(yard.folder.path() / "corvale.log") << "10:00:01 INFO robot SN7F3K2Q9X1A mailed owner@example.net\n"
                                                    << "10:00:02 INFO posted to https://ntfy.sh/corvale-ab12cd34\n";
  const std::string report = build(inputs());
  for (const std::string& secret : ReportFixture::secrets()) {
    if (secret == ReportFixture::ROBOT_HOST || secret == ReportFixture::ROBOT_NAME) continue;  // shown by design
    EXPECT_EQ(report.find(secret), std::string::npos) << secret << "\n" << report;
  }
  // The leading digits suffice to find a latitude written with more decimals.
  EXPECT_EQ(report.find("45.2083"), std::string::npos);
  EXPECT_EQ(report.find("0123456789abcdef0123456789abcdef"), std::string::npos) << "the install id";
  // Each entry must be a full line, spacing included. The quality shares come from the 40 samples:
  // 30 / 40 is 75.0%, 10 / 40 is 25.0%. The "none" after the cert and ip failures needs a process
  // in which no earlier test left one noted.
  for (const char* line :
       {"Corvale diagnostics",
        "===================",
        "Version    1.0.12",
        "UI port            8477 (bound to 0.0.0.0)",
        "Grid size          1.5 m",
        "Auto start         True",
        "Raw retention      1",
        "Robots configured  1",
        "  - 192.168.1.40  serial \u20269X1A  enabled",
        "Running for       12.5 min (since 2023-11-14 22:00:50)",
        "This box's addresses 192.168.1.20",
        "Last cert failure   none",
        "Last ip failure   none",
        "\u20269X1A: recording, connected=True, session=3, messages=1200, last heard 4s ago, idle samples skipped 0",
        "Samples       40",
        "Sessions      1",
        "  device_msg                      40",
        "  with a position                 40",
        "Machines seen \u20269X1A",
        "System firmware       3.9.2",
        "Coordinates           (withheld \u2014 see the note at the end)",
        "Fix quality           (4 = RTK fixed, 5 = float, 2 = DGPS, 1 = standalone)",
        "  quality 4                     30    75.0%",
        "  quality 5                     10    25.0%",
        "Log \u2014 last 60 lines",
        "-------------------"}) {
    EXPECT_TRUE(has_line(report, line)) << line << "\n" << report;
  }
  EXPECT_TRUE(has_line(report, "Secure name       " + box_cert::box_fqdn(yard.settings.install_id)));
  // From here on only the fixed part of a line is searched, as the rest of it is not pinned down
  // by this test. The map uses all 40 positions, the aerial 30, as many as there are rows of
  // quality 4.
  EXPECT_NE(report.find("Faults                "), std::string::npos);
  EXPECT_NE(report.find("=17"), std::string::npos) << report;
  EXPECT_NE(report.find("Map draws from        40 positions, "), std::string::npos);
  EXPECT_NE(report.find("Aerial framed from    30 positions, "), std::string::npos);
  EXPECT_NE(report.find("Imagery covers        "), std::string::npos);
  EXPECT_NE(report.find("corvale-(topic withheld)"), std::string::npos);
  EXPECT_NE(report.find("(email withheld)"), std::string::npos);
  // The note has to be the very end of the report; other lines point the reader to it.
  EXPECT_EQ(report.substr(report.size() - NOTE.size()), NOTE);
}

TEST_F(Report, EachSectionSaysWhatItCouldNotRead) {
  Inputs empty = inputs();
  yard.store->query("SELECT 1");
  TempDir other;
  // A second database without a single sample, so the figures have nothing to count although the
  // file can be read.
  storage::Storage blank(other.path() / "corvale.db", {}, yard.clock);
  empty.storage = &blank;
  empty.statuses.reset();
  empty.started_at.reset();
  empty.lan_addresses.clear();
  empty.log_file.reset();
  const std::string report = build(empty);
  EXPECT_TRUE(has_line(report, "Running for       (not known)"));
  EXPECT_TRUE(has_line(report, "This box's addresses (none found)"));
  EXPECT_TRUE(has_line(report, "nothing recorded yet \u2014 no snapshot has arrived"));
  EXPECT_TRUE(has_line(report, "Machines seen none"));
  // Sections without data are left out altogether, heading included, rather than printed empty.
  EXPECT_EQ(report.find("Fix quality"), std::string::npos);
  EXPECT_EQ(report.find("Recorders"), std::string::npos);
  EXPECT_EQ(report.find("Log \u2014"), std::string::npos);

  // The inputs still point to this store, now closed, so each part that queries it fails. Every
  // one reports its own failure, and the note still follows.
  yard.store->close();
  const std::string broken = build(inputs());
  EXPECT_NE(broken.find("could not read the database: "), std::string::npos) << broken;
  EXPECT_NE(broken.find("could not summarize: "), std::string::npos);
  EXPECT_NE(broken.find("could not summarize positions: "), std::string::npos);
  EXPECT_EQ(broken.substr(broken.size() - NOTE.size()), NOTE);
}

class Intake : public ::testing::Test {
 protected:
  TempDir folder;
  testing::TestCa ca{folder.path()};
  FakeVendor vendor{ca};
  // Filled by position: token, contact, serial, version, platform, report, log. The request
  // compared below shows which value lands under which key.
  Submission submission{FakeVendor::TOKEN, "owner@example.net", "SN7F3K2Q9X1A", "1.0.12", "Linux 6.1", "report", "log"};
  // Reads the submission afresh on each call, so a test can change a field between two sends. The
  // CA file lets the client accept the fake's certificate.
  std::string sent() { return send(vendor.url(FakeVendor::SUPPORT), submission, 5.0, ca.cert_file().string()); }
};

TEST_F(Intake, AnswersTheReferenceOrRaisesTheRefusal) {
  EXPECT_EQ(sent(), FakeVendor::REFERENCE);
  const Json got = vendor.received(FakeVendor::SUPPORT).at(0);
  // Contact and serial travel whole here, as fields of their own, unlike in the report text, where
  // they are withheld.
  EXPECT_EQ(got, (Json{{"token", FakeVendor::TOKEN},
                       {"contact", "owner@example.net"},
                       {"serial", "SN7F3K2Q9X1A"},
                       {"version", "1.0.12"},
                       {"platform", "Linux 6.1"},
                       {"report", "report"},
                       {"log", "log"}}));
  EXPECT_EQ(vendor.server().requests().back().header("User-Agent"), "corvale-support");

  vendor.answer(FakeVendor::SUPPORT, testing::HttpReply::json({{"ok", false}}));
  // The inner catch checks the words and throws on, so that EXPECT_THROW still sees the exception
  // and checks its type. A refusal without a text of its own gets a standard one.
  EXPECT_THROW(
      {
        try {
          sent();
        } catch (const SupportError& e) {
          EXPECT_STREQ(e.what(), "the server rejected it");
          throw;
        }
      },
      SupportError);
  // When the server gives a reason, its words become the exception's message unchanged.
  vendor.answer(FakeVendor::SUPPORT, testing::HttpReply::json({{"ok", false}, {"error", "report too large"}}));
  EXPECT_THROW(
      {
        try {
          sent();
        } catch (const SupportError& e) {
          EXPECT_STREQ(e.what(), "report too large");
          throw;
        }
      },
      SupportError);
  vendor.answer(FakeVendor::SUPPORT, testing::HttpReply::text("busy", 503));
  EXPECT_THROW(sent(), SupportError);
  // A success status with a body that is no JSON also throws, but the test leaves the type open
  // beyond std::exception.
  vendor.answer(FakeVendor::SUPPORT, testing::HttpReply::text("<html>", 200));
  EXPECT_THROW(sent(), std::exception);
  // The fake's own handler returns first, so the last refusal comes from the wrong token and not
  // from a canned answer.
  vendor.restore(FakeVendor::SUPPORT);
  submission.token = "wrong";
  EXPECT_THROW(sent(), SupportError);
}

}  // namespace
}  // namespace corvale::diagnostics
