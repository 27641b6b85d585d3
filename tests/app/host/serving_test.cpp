// The serving helpers: pure decisions by tables, the network ones on loopback.
#include "app/host/serving.h"
#include "app/backup/backup.h"
#include "app/backup/zip_archive.h"

#include <fstream>
#include <future>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/https_server.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::serving {
namespace {

TEST(Serving, LoopbackTest) {
  struct Case {
    std::string_view address;
    bool loopback;
  };
  for (Case c : {Case{"127.0.0.1", true}, Case{"127.8.9.10", true}, Case{"::1", true}, Case{"::ffff:127.0.0.1", true},
                 Case{"::ffff:10.0.0.2", false}, Case{"fe80::1%eth0", false}, Case{"10.0.0.2", false}, Case{"", false},
                 Case{"localhost", false}, Case{"127.0.0", false}, Case{"%lo", false}}) {
    EXPECT_EQ(is_loopback(c.address), c.loopback) << c.address;
  }
}

TEST(Serving, DeliveryRecordOfAnAlertRow) {
  struct Case {
    Json row;
    Json delivered;
  };
  // The field may hold a real array or the text of one, and both give the same list. A missing
  // field, null, a number, a JSON object or text that does not parse gives an empty array, so
  // callers can loop over the result without checking its type.
  for (const Case& c :
       {Case{Json::object(), Json::array()}, Case{{{"delivered", nullptr}}, Json::array()},
        Case{{{"delivered", {"ntfy"}}}, {"ntfy"}}, Case{{{"delivered", "[\"ntfy\", \"email\"]"}}, {"ntfy", "email"}},
        Case{{{"delivered", "{\"ntfy\": 1}"}}, Json::array()}, Case{{{"delivered", "not json"}}, Json::array()},
        Case{{{"delivered", 3}}, Json::array()}}) {
    EXPECT_EQ(delivered(c.row), c.delivered) << json_text::compact(c.row);
  }
}

TEST(Serving, RadarAspect) {
  struct Case {
    std::string_view text;
    double aspect;
  };
  // Positive numbers are clamped to the range 0.4 to 4, so "0.1" becomes 0.4 and "9" becomes 4.
  // Zero, negative, non-numeric and empty input falls back to 16:9 instead: "0" gives about 1.78,
  // not the lower limit.
  for (Case c : {Case{"2", 2.0}, Case{"0.1", 0.4}, Case{"9", 4.0}, Case{"0", 16.0 / 9.0}, Case{"-1", 16.0 / 9.0},
                 Case{"nan", 16.0 / 9.0}, Case{"wide", 16.0 / 9.0}, Case{"", 16.0 / 9.0}}) {
    EXPECT_DOUBLE_EQ(radar_aspect(c.text), c.aspect) << c.text;
  }
}

TEST(Serving, ChannelAndManifest) {
  config::Settings settings;
  // The stable channel reads "latest.json", while the other two use their own names. An unknown
  // stored channel such as "beta" is treated as stable and does not end up in the address.
  for (auto [stored, channel, file] :
       {std::tuple{"stable", "stable", "latest"}, std::tuple{"testing", "testing", "testing"},
        std::tuple{"internal", "internal", "internal"}, std::tuple{"beta", "stable", "latest"}}) {
    settings.update_channel = stored;
    EXPECT_EQ(effective_channel(settings), channel) << stored;
    EXPECT_EQ(effective_manifest_url(settings), std::string(config::MANIFEST_BASE) + file + ".json") << stored;
  }
  // The host comes from the allowed list. The channel is still "beta" from the last pass of the
  // loop, so the result also shows that the override takes precedence over the channel.
  settings.update_manifest_url = "https://" + std::string(config::MANIFEST_HOSTS[0]) + "/beta/feed.json";
  EXPECT_EQ(effective_manifest_url(settings), settings.update_manifest_url) << "an allowed override stands";
}

// Port and enabled keep the defaults of config::Robot, so tests that care about them set or check
// them separately.
config::Robot robot(std::string host, std::string serial, std::string name) {
  config::Robot r;
  r.host = std::move(host);
  r.serial = std::move(serial);
  r.name = std::move(name);
  return r;
}

TEST(Serving, RobotFromTheCommandLine) {
  config::Settings settings;
  settings.robots = {robot("10.0.0.5", "S1", "Front"), robot("10.0.0.6", "S2", "Back")};
  testing::LogCapture log;
  // The serial is matched first. S1 is already stored, so its entry takes the new port 1884 but
  // keeps its host and name, and the differing address is logged rather than adopted.
  apply_cli_robot(settings, "10.0.0.9", std::string("S1"), 1884);
  ASSERT_EQ(settings.robots.size(), 2u) << "a second configured robot stays";
  EXPECT_EQ(settings.robots[0].host, "10.0.0.5") << "the stored address of that serial is kept";
  EXPECT_EQ(settings.robots[0].name, "Front");
  EXPECT_EQ(settings.robots[0].port, 1884);
  EXPECT_EQ(settings.robots[1], robot("10.0.0.6", "S2", "Back"));
  EXPECT_TRUE(log.contains("keeping the stored address 10.0.0.5 for S1 rather than the 10.0.0.9 named")) << log.text();

  apply_cli_robot(settings, "10.0.0.6", std::nullopt, 1883);
  EXPECT_EQ(settings.robots[1].serial, "S2") << "matched by host, its serial stays";

  // Neither a serial nor a known host matches, so a new entry is appended with an empty serial and
  // name.
  apply_cli_robot(settings, "10.0.0.7", std::nullopt, 1883);
  ASSERT_EQ(settings.robots.size(), 3u);
  EXPECT_EQ(settings.robots[2], robot("10.0.0.7", "", ""));
  EXPECT_TRUE(settings.robots[2].enabled);
}

// A machine with a LAN card, a VPN and a container bridge.
AddressSources fake_machine(std::optional<std::string> facing = "192.168.1.20") {
  AddressSources sources;
  // The answer is the same whatever target is asked about, so a test picks the machine's outgoing
  // address through the argument of fake_machine.
  sources.facing = [facing](const std::string&) { return facing; };
  // The lines have the form of one-line "ip" output. The last one lacks the expected fields and
  // has to be skipped without an error.
  sources.ip_lines = [](bool) {
    return std::vector<std::string>{
        "1: lo    inet 127.0.0.1/8 scope host lo\\       valid_lft forever",
        "2: eth0    inet 192.168.1.20/24 brd 192.168.1.255 scope global eth0",
        "3: wlan0    inet 192.168.1.21/24 scope global wlan0",
        "4: tailscale0    inet 100.64.0.3/32 scope global tailscale0",
        "5: docker0    inet 172.17.0.1/16 scope global docker0",
        "6: eth1    inet 169.254.3.4/16 scope global eth1",
        "short line",
    };
  };
  sources.host_addresses = [] { return std::vector<std::string>{"100.64.0.3", "192.168.1.20", "10.1.1.1"}; };
  return sources;
}

TEST(Serving, AddressesOnTheOwnersNetwork) {
  for (std::string_view name : {"tailscale0", "docker0", "tun0", "wg0", "br-1a2b", "veth9", "virbr0"}) {
    EXPECT_FALSE(is_lan_interface(name)) << name;
  }
  EXPECT_TRUE(is_lan_interface("eth0"));
  EXPECT_TRUE(is_lan_interface("wlan0"));

  EXPECT_EQ(lan_addresses(std::string("192.168.1.9"), fake_machine()),
            (std::vector<std::string>{"192.168.1.20", "192.168.1.21", "10.1.1.1"}));
  EXPECT_TRUE(is_tunnel_address("100.64.0.3", fake_machine()));
  // Being listed is not enough: this address belongs to wlan0, so it is not a tunnel address.
  EXPECT_FALSE(is_tunnel_address("192.168.1.21", fake_machine()));
  EXPECT_FALSE(is_tunnel_address("8.8.8.8", fake_machine())) << "not listed";

  AddressSources vpn_facing = fake_machine("100.64.0.3");
  EXPECT_EQ(lan_addresses(std::string("10.9.9.9"), vpn_facing).front(), "192.168.1.20")
      << "a robot reached over the VPN does not put the VPN address first";

  AddressSources bare;
  std::vector<std::string> asked;
  // The lambda records each target in a local vector by reference, so the test can see which
  // address is asked about when no robot is known.
  bare.facing = [&asked](const std::string& target) {
    asked.push_back(target);
    return std::optional<std::string>("10.0.0.4");
  };
  EXPECT_EQ(lan_addresses(std::nullopt, bare), (std::vector<std::string>{"10.0.0.4"}));
  EXPECT_EQ(asked, (std::vector<std::string>{"192.0.2.1"})) << "the documentation range, nothing sent";
}

TEST(Serving, SayOnce) {
  testing::LogCapture log;
  // The first argument is a key under which the last message is remembered. No object is passed to
  // hold that memory, so a key of the test's own keeps other callers out of the counts.
  say_once("serving-test", "no address yet");
  say_once("serving-test", "no address yet");
  say_once("serving-test", "address changed");
  // The count is 2 because the repeat is logged as "still: no address yet", which contains the
  // shorter text. A different message under the same key is logged as new.
  EXPECT_EQ(log.count("no address yet"), 2u);
  EXPECT_EQ(log.count("still: no address yet"), 1u);
  EXPECT_TRUE(log.contains("address changed"));
}

// A host whose restore does what the test says.
class RestoringHost : public host::HostServices {
 public:
  // A test must set this before a restore is applied, since calling an empty std::function throws
  // std::bad_function_call.
  std::function<host::Restored()> restore;
  host::Restored apply_restore(const std::filesystem::path&, const std::filesystem::path&) override {
    return restore();
  }
};

class PendingRestore : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(archive()) << "zip bytes"; }
  std::filesystem::path archive() const { return dir_.path() / "pending-restore.zip"; }

  testing::TempDir dir_;
  // This is 2026-03-01 12:00 UTC, the source of the "20260301-120000" in the set-aside names
  // below.
  testing::FakeClock clock_{1772366400.0};
  RestoringHost host_;
  testing::LogCapture log_;
};

TEST_F(PendingRestore, AppliedIsRemovedAndLogged) {
  host_.restore = [] {
    // The backup's time is exactly one day, 86400 seconds, before the fixture's clock, hence
    // 2026-02-28 12:00 in the log. The two lists are the files restored and the earlier files that
    // were set aside.
    return host::Restored{1772280000.0, std::string("1.0.11"), {"config.json", "corvale.db"}, {"config.json.before"}};
  };
  EXPECT_EQ(apply_pending_restore(host_, dir_.path(), clock_), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(archive()));
  EXPECT_TRUE(log_.contains("restored a backup made 2026-02-28 12:00 by version 1.0.11: config.json, corvale.db"))
      << log_.text();
  EXPECT_TRUE(log_.contains("what was here first is beside it: config.json.before"));
}

TEST_F(PendingRestore, AFailureKeepsTheArchiveUnderASetAsideName) {
  // A general error leaves open whether the restore had begun, so the archive is kept under
  // another name. A BackupError, tested further down, leads to deletion instead.
  host_.restore = []() -> host::Restored { throw ValueError("not a backup"); };
  std::optional<std::filesystem::path> kept = apply_pending_restore(host_, dir_.path(), clock_);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->filename(), "pending-restore.failed-20260301-120000.zip");
  EXPECT_FALSE(std::filesystem::exists(archive())) << "not tried again at every start";
  std::ifstream file(*kept);
  // The bytes are compared as well as the name, since a set-aside file without its content would
  // be of no use for a later attempt.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "zip bytes");
  EXPECT_TRUE(log_.contains("could not restore the backup that was waiting: not a backup"));

  // The clock has not moved, so the second failure gets the same time stamp, and the "-2" suffix
  // is what separates the two files.
  std::ofstream(archive()) << "second";
  EXPECT_EQ(apply_pending_restore(host_, dir_.path(), clock_)->filename(),
            "pending-restore.failed-20260301-120000-2.zip")
      << "an earlier set-aside copy is not overwritten";
}

TEST_F(PendingRestore, OneRefusedBeforeAnythingChangedIsDeleted) {
  host_.restore = []() -> host::Restored { throw backup::BackupError("that file is not a Corvale backup"); };
  EXPECT_EQ(apply_pending_restore(host_, dir_.path(), clock_), std::nullopt);
  // An empty directory rules out both the staged name and a failed name, which checking the
  // archive's path alone would not.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "neither staged nor kept under a failed name";
  EXPECT_TRUE(log_.contains("could not restore the backup that was waiting: that file is not a Corvale backup"));
}

// A backup of a newer format that reached the staging name is refused by the real restore
// and deleted, leaving the data directory as it was.
TEST_F(PendingRestore, TheProgramsOwnHostDeletesANewerFormat) {
  {
    // The inner block ends the writer's life before the restore opens the same file.
    zip_archive::Writer writer(archive());
    writer.add_bytes("manifest.json", R"({"format": 99})");
    writer.add_bytes("config.json", R"({"require_login": false})");
    writer.close();
  }
  // This value is the opposite of the one in the archive, so the final comparison would show if
  // any of the refused backup had been applied.
  std::ofstream(dir_.path() / "config.json") << R"({"require_login": true})";
  host::HostServices plain;
  EXPECT_EQ(apply_pending_restore(plain, dir_.path(), clock_), std::nullopt);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) left.push_back(entry.path().filename());
  // The exact list matters: one entry means that no staged archive, set-aside copy or temporary
  // file was left behind.
  EXPECT_EQ(left, std::vector<std::string>{"config.json"});
  std::ifstream kept(dir_.path() / "config.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), R"({"require_login": true})");
  EXPECT_TRUE(log_.contains("that backup was made by a newer version of Corvale")) << log_.text();
}

// The program's own host services restore a real backup staged by the restore route.
TEST_F(PendingRestore, TheProgramsOwnHostRestoresARealBackup) {
  testing::TempDir source;
  std::ofstream(source.path() / "config.json") << R"({"require_login": true})";
  std::filesystem::path made = backup::make(source.path(), source.path() / "out", {.recordings = false});
  // SetUp has already put a file at this name, so without overwrite_existing copy_file would fail.
  std::filesystem::copy_file(made, archive(), std::filesystem::copy_options::overwrite_existing);
  host::HostServices plain;
  EXPECT_EQ(apply_pending_restore(plain, dir_.path(), clock_), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(archive()));
  std::ifstream restored(dir_.path() / "config.json");
  // Looking for the key alone keeps the test independent of how the restored settings are laid
  // out.
  EXPECT_THAT(std::string(std::istreambuf_iterator<char>(restored), {}), ::testing::HasSubstr("require_login"));
}

TEST(Serving, NoStagedRestoreIsNothing) {
  testing::TempDir dir;
  RestoringHost host;
  // The usual state at start is that nothing waits. The host would throw if asked, and the empty
  // result shows that no failure was recorded either.
  host.restore = []() -> host::Restored { throw std::logic_error("must not be called"); };
  EXPECT_EQ(apply_pending_restore(host, dir.path()), std::nullopt);
}

TEST(Serving, OtherCopyProbe) {
  testing::HttpsServer server(nullptr);
  // The route captures both variables by reference, so assigning to them changes the server's next
  // reply without registering the route again.
  std::string header = "Corvale/1.0.12";
  int status = 200;
  server.route("GET", "/api/status", [&](const testing::HttpRequest&) {
    testing::HttpReply reply = testing::HttpReply::json({{"ok", true}}, status);
    reply.headers.emplace_back("Server", header);
    return reply;
  });
  EXPECT_TRUE(corvale_already_at("0.0.0.0", server.port())) << "0.0.0.0 is probed at 127.0.0.1";
  EXPECT_TRUE(corvale_already_at("", server.port()));
  // The header is matched without case and needs no version after the name.
  header = "CORVALE";
  status = 404;
  EXPECT_TRUE(corvale_already_at("127.0.0.1", server.port())) << "an error status still names the server";
  // The body still says ok with status 200, so it is the Server header that decides.
  header = "nginx";
  status = 200;
  EXPECT_FALSE(corvale_already_at("127.0.0.1", server.port()));
  // The port is read while the server is still up, because the probe after the stop needs the same
  // number.
  int port = server.port();
  server.stop();
  EXPECT_FALSE(corvale_already_at("127.0.0.1", port)) << "nothing listening";
}

TEST(Serving, PortTest) {
  testing::HttpsServer server(nullptr);
  EXPECT_FALSE(port_is_free("127.0.0.1", server.port()));
  int port = server.port();
  server.stop();
  EXPECT_TRUE(port_is_free("127.0.0.1", port));
  // The ".invalid" ending is reserved and does not resolve. An address that cannot be looked up
  // counts as not free instead of raising an error.
  EXPECT_FALSE(port_is_free("no-such-host.invalid", port));
}

TEST(Serving, StandDownClosesRecordersBeforeTheStoreThenExits) {
  testing::FakeClock clock;
  testing::LogCapture log;
  std::vector<std::string> closed;
  std::promise<int> exited;
  // The first step throws on purpose. Its text is logged with the error, and the remaining steps
  // still run in list order, so the store closes after the recorders that may write to it.
  stand_down({{"could not stop a recorder cleanly", [&] { throw ValueError("stuck"); }},
              {"could not stop a recorder cleanly", [&] { closed.push_back("recorder"); }},
              {"could not close the database cleanly", [&] { closed.push_back("store"); }}},
             "installing 1.0.13", STAND_DOWN_DELAY_S, clock, [&](int status) { exited.set_value(status); });
  // The clock may be moved on once the stand-down is asleep on it; advancing earlier could let the
  // sleep start after the jump and not end.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_TRUE(closed.empty()) << "nothing closes before the reply had its time";
  clock.advance(STAND_DOWN_DELAY_S);
  std::future<int> status = exited.get_future();
  // This limit is in real time, so a stand-down that hangs fails the test instead of blocking the
  // run.
  ASSERT_EQ(status.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(status.get(), 0);
  // The list is read after the exit status arrives. Exit comes after the closing steps, so by then
  // the other thread has finished writing to it.
  EXPECT_EQ(closed, (std::vector<std::string>{"recorder", "store"}));
  EXPECT_TRUE(log.contains("stopping: installing 1.0.13"));
  EXPECT_TRUE(log.contains("could not stop a recorder cleanly: stuck"));
}

}  // namespace
}  // namespace corvale::serving
