// The real `serve` over a simulated recording, in this process on a free loopback port, and
// once as the program itself for the terminate signal.
#include "app/service/serve.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/base/json_text.h"
#include "app/base/protocol.h"
#include "app/base/subprocess.h"
#include "app/host/box_cert.h"
#include "app/host/wakelock.h"
#include "app/recording/recorder.h"
#include "app/recording/simulate.h"
#include "app/service/box_certificates.h"
#include "app/service/maintenance.h"
#include "app/store/sqlite.h"
#include "app/transport/replay.h"
#include "app/web/handler.h"
#include "tests/fakes/fake_public_data.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/fake_vendor.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/raw_client.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/threads.h"
#include "tests/fakes/wait.h"

namespace corvale::serve {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A simulated session replayed into `db`; the number of samples it left.
std::int64_t seed_recording(const fs::path& db, const fs::path& folder, const simulate::SimConfig& config = {}) {
  // Writes a capture, replays it through a real recorder and store, and closes the store before
  // returning, so the rows are in the file when a test opens it with serve.
  const fs::path capture = folder / "simulated.jsonl";
  const auto summary = simulate::generate(capture, config);
  storage::Storage store(db);
  auto replay = std::make_shared<transport::ReplayTransport>(capture);
  recorder::Recorder recorder(replay, store, {.serial = summary.serial, .note = "SIMULATED DATA"});
  const auto result = recorder.run();
  store.close();
  return result.total;
}

// One `serve` on its own thread, with its output kept.
class RunningServe {
 public:
  // Returns once the server is ready, once serve() has ended early, or after 30 s. The last two
  // leave server() null, which is why tests assert on it first and print failure().
  RunningServe(site::ServeOptions options, std::function<void(server::Server&)> on_ready = nullptr,
               std::function<std::unique_ptr<services::Services>()> services = nullptr,
               const std::function<void(Environment&)>& adjust = nullptr)
      : options_(std::move(options)) {
    env_.services = std::move(services);
    if (adjust) adjust(env_);
    // The pointer is stored and the caller's hook has run before the promise is set, so the
    // waiting constructor sees both. Routes added by the hook therefore exist before a test sends
    // its first request.
    env_.on_ready = [this, on_ready](server::Server& server) {
      server_ = &server;
      if (on_ready) on_ready(server);
      ready_.set_value();
    };
    env_.stop = stop_.get_token();
    thread_ = std::thread([this] {
      try {
        status_ = serve(options_, env_);
      } catch (const std::exception& e) {
        failure_ = e.what();
        status_ = -1;
      }
      // Releases the constructor when serve() ended without becoming ready, for example on an
      // exception. After a normal start the promise is already set; the second set_value then
      // throws future_error, which is swallowed.
      try {
        ready_.set_value();
      } catch (const std::future_error&) {
      }
    });
    ready_.get_future().wait_for(std::chrono::seconds(30));
  }
  // The thread uses this object's members, so it has to be joined before they are destroyed, also
  // when an assertion leaves a test early.
  ~RunningServe() { stop(); }

  // May be called more than once: a repeated stop request changes nothing, the join is skipped,
  // and the same status comes back. It is the exit status of serve(), or -1 after an exception.
  int stop() {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
    return status_;
  }
  std::string output() const { return out_.str(); }
  const std::string& failure() const { return failure_; }
  server::Server* server() const { return server_; }

 private:
  site::ServeOptions options_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::stop_source stop_;
  // Holds the two streams above by reference. serve() writes to them from its own thread, so tests
  // that read output() call stop() first.
  Environment env_{out_, err_, system_clock(), host::host_services()};
  std::promise<void> ready_;
  std::thread thread_;
  server::Server* server_ = nullptr;
  int status_ = -2;
  std::string failure_;
};

class ServeTest : public ::testing::Test {
 protected:
  // The data directory has to be set before a serve starts, since its settings file and default
  // recording go there. Each test gets its own folder and port.
  void SetUp() override {
    setenv("CORVALE_DATA_DIR", (folder_.path() / "data").c_str(), 1);
    port_ = testing::free_loopback_port();
  }
  void TearDown() override { unsetenv("CORVALE_DATA_DIR"); }

  // Without a database the option stays unset, and serve() uses corvale.db in the data directory.
  site::ServeOptions options(std::optional<fs::path> db = std::nullopt) {
    site::ServeOptions options;
    if (db) options.db = db->string();
    options.port = port_;
    options.bind = "127.0.0.1";
    return options;
  }

  TempDir folder_;
  int port_ = 0;
};

TEST_F(ServeTest, AnswersBehindItsGatesOverASimulatedRecording) {
  const fs::path db = folder_.path() / "corvale.db";
  ASSERT_GT(seed_recording(db, folder_.path()), 5000);
  RunningServe serve(options(db));
  ASSERT_NE(serve.server(), nullptr) << serve.failure();
  httplib::Client client("127.0.0.1", port_);

  auto status = client.Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_TRUE(status->get_header_value("Server").starts_with("corvale"));
  EXPECT_EQ(status->get_header_value("Cache-Control"), "no-store");
  EXPECT_NE(status->body.find("\"robots\": []"), std::string::npos);

  auto missing = client.Get("/api/no-such-route");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto head = client.Head("/api/status");
  ASSERT_TRUE(head);
  // HEAD is answered as not implemented, even on a path that GET serves.
  EXPECT_EQ(head->status, 501);
  // The Origin names another site than the one the request goes to, so the POST is refused
  // whatever it carries.
  auto cross = client.Post("/api/anything", {{"Origin", "http://evil.example"}}, "{}", "application/json");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  // Two MiB of spaces are over the body limit. The refusal depends on the size, since spaces alone
  // would not be valid JSON either and yet the answer is 413.
  auto big = client.Post("/api/anything", std::string(2 * 1024 * 1024, ' '), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_NE(big->body.find("too large"), std::string::npos);

  EXPECT_EQ(serve.stop(), 0);
  EXPECT_NE(serve.output().find("Serving " + db.string() + " on port " + std::to_string(port_)), std::string::npos);
  EXPECT_NE(serve.output().find("Stopping…"), std::string::npos);
}

TEST_F(ServeTest, ASecondServeOnTheSameRecordingPointsAtTheFirst) {
  const fs::path db = folder_.path() / "corvale.db";
  RunningServe first(options(db));
  ASSERT_NE(first.server(), nullptr) << first.failure();
  std::ostringstream out;
  std::ostringstream err;
  Environment env{out, err, system_clock(), host::host_services()};
  site::ServeOptions second = options(db);
  // A port of its own rules out a clash on the first one's port. The running copy has to be found
  // through the shared recording.
  second.port = testing::free_loopback_port();
  // Runs on the test's own thread and comes back by itself, with 0, because pointing at the
  // running copy counts as success.
  EXPECT_EQ(serve(second, env), 0);
  EXPECT_NE(out.str().find("Corvale is already running."), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Open http://localhost:"), std::string::npos);
  httplib::Client client("127.0.0.1", port_);
  EXPECT_TRUE(client.Get("/api/status")) << "the first copy still serves";
}

TEST_F(ServeTest, AFreshDataDirectoryServesAndAsksToSignIn) {
  RunningServe serve(options());
  ASSERT_NE(serve.server(), nullptr) << serve.failure();
  httplib::Client client("127.0.0.1", port_);
  auto status = client.Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200) << "the agreement comes first";
  EXPECT_EQ(serve.stop(), 0);
  EXPECT_NE(serve.output().find("Not signed in yet — open the address above to sign in to Yarbo."), std::string::npos)
      << serve.output();
  EXPECT_TRUE(fs::exists(folder_.path() / "data" / "corvale.db"));
}

// Keeps the permission bits together with setuid, setgid and sticky. If stat fails, the zeroed
// struct gives mode 0 and the expectation records the path.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// A data directory and a recording that others could read are kept to the service's account
// (in shared mode the recording to its group too), and the status carries the wake lock.
TEST_F(ServeTest, LocksItsDataDirectoryAndReportsTheWakeLock) {
  struct Case {
    bool shared;
    mode_t dir, config, db;
  };
  // Starting from 0777 and 0666, the private case ends at 0700 and 0600. The shared one gives the
  // group entry to the directory (0750) and reading of the recording (0640), while config.json
  // stays at 0600.
  for (const Case c : {Case{false, 0700, 0600, 0600}, Case{true, 0750, 0600, 0640}}) {
    const fs::path data = folder_.path() / (c.shared ? "shared" : "own");
    // The wide modes are set with chmod because the umask would narrow whatever creation asks for.
    fs::create_directories(data);
    ::chmod(data.c_str(), 0777);
    // An empty file is a valid empty SQLite database, so serve can open it and build its tables
    // there.
    std::ofstream(data / "corvale.db").close();
    ::chmod((data / "corvale.db").c_str(), 0666);
    setenv("CORVALE_DATA_DIR", data.c_str(), 1);
    if (c.shared) setenv("CORVALE_SHARED_DATA", "1", 1);
    port_ = testing::free_loopback_port();
    {
      // The inner block ends this serve before the modes are read, so they are checked as a
      // finished run leaves them.
      RunningServe serve(options());
      ASSERT_NE(serve.server(), nullptr) << serve.failure();
      httplib::Client client("127.0.0.1", port_);
      Json awake;
      // The wake-lock loop runs beside the server, and its first status says "not started";
      // polling waits until it has decided once. Nothing records here, so it holds no lock.
      ASSERT_TRUE(testing::eventually([&] {
        auto status = client.Get("/api/status");
        if (!status) return false;
        awake = Json::parse(status->body).value("awake", Json());
        return awake.is_object() && awake["reason"] != "not started";
      })) << awake.dump();
      EXPECT_EQ(awake["backend"], wakelock::make_backend()->name());
      EXPECT_EQ(awake["held"], false);
      EXPECT_EQ(awake["reason"], "not recording, or switched off");
      EXPECT_EQ(awake["running"], true);
      EXPECT_EQ(serve.stop(), 0);
    }
    // Environment variables belong to the whole process; left set, this one would carry shared
    // mode into later tests.
    unsetenv("CORVALE_SHARED_DATA");
    EXPECT_EQ(mode_of(data), c.dir) << "shared " << c.shared;
    EXPECT_EQ(mode_of(data / "config.json"), c.config) << "shared " << c.shared;
    EXPECT_EQ(mode_of(data / "corvale.db"), c.db) << "shared " << c.shared;
  }
}

// The weather loop reads the owner's station (a fake on loopback) as the service starts,
// the map page's route answers its reading, and the settings page's test of a public source
// says the yard's place is not known yet.
TEST_F(ServeTest, TheWeatherLoopShowsTheStationAndTheSourceTestNeedsTheYardsPlace) {
  testing::FakePublicData station;  // a station reading taken just now: 20 °C, wind 5 m/s
  fs::create_directories(folder_.path() / "data");
  // Written before serve starts, because the weather loop takes its station, token and address
  // from the settings. The station's address points at the fake.
  std::ofstream(folder_.path() / "data" / "config.json")
      << Json{{"licence_accepted", true},  {"auto_start", false},  {"weather_station_id", "12345"},
              {"weather_token", "secret"}, {"weather_units", "c"}, {"weather_tempest_url", station.base_url()}}
             .dump();
  const fs::path db = folder_.path() / "corvale.db";
  RunningServe serve(options(db));
  ASSERT_NE(serve.server(), nullptr) << serve.failure();
  httplib::Client client("127.0.0.1", port_);

  std::string shown;
  // The loop reads the station on its own thread, so the route may answer without a reading at
  // first.
  ASSERT_TRUE(testing::eventually([&] {
    auto reply = client.Get("/api/weather");
    if (reply && reply->body.find("\"temp\": 20,") != std::string::npos) shown = reply->body;
    return !shown.empty();
  }));
  // The page shows km/h: 5 m/s x 3.6 = 18.
  EXPECT_NE(shown.find("\"wind\": 18, "), std::string::npos) << shown;
  EXPECT_EQ(station.requests().at(0).param("token"), "secret");

  // The request itself succeeds with 200; that the source cannot be used without a location is
  // told in the body.
  auto place = client.Post("/api/weather/test", R"({"source": "noaa"})", "application/json");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->status, 200);
  EXPECT_NE(place->body.find("\"reason\": \"no-location\""), std::string::npos) << place->body;
  // Emptied so that the first entry afterwards is the request made by the settings page's test and
  // not one from the loop's start.
  station.clear_requests();
  auto test = client.Post("/api/weather/test", R"({"source": "tempest", "station_id": "12345", "token": ""})",
                          "application/json");
  ASSERT_TRUE(test);
  EXPECT_NE(test->body.find("\"tempUnit\": \"F\", "), std::string::npos) << test->body;
  EXPECT_EQ(station.requests().at(0).param("token"), "secret") << "a blank token uses the stored one";
  EXPECT_EQ(serve.stop(), 0);

  // Opened after the stop, once the serve has let go of the recording. The row keeps the unit of
  // the settings, c, although the test reply above was in F.
  storage::Storage store(db);
  const auto rows = store.query("SELECT station_id, units, temp FROM weather_samples");
  ASSERT_EQ(rows.size(), 1u) << "the loop filed its reading once; the test filed nothing";
  EXPECT_EQ(json_text::compact(rows[0].to_json()), R"({"station_id":"12345","units":"c","temp":20.0})");
}

// The map page and its data over a simulated recording, set up as an owner leaves it.
TEST_F(ServeTest, TheMapPageAndItsDataComeFromThePageCacheWithTheVersionHandshake) {
  const fs::path db = folder_.path() / "corvale.db";
  ASSERT_GT(seed_recording(db, folder_.path()), 5000);
  fs::create_directories(folder_.path() / "data");
  std::ofstream(folder_.path() / "data" / "config.json")
      << R"({"licence_accepted": true, "yarbo_email": "owner@example.com", "yarbo_password": "secret",)"
      << R"( "auto_start": false, "enable_https": false,)"
      // The simulated season is older than the default windows: the first sweep would delete it.
      << R"( "recording_retention_days": 0, "raw_retention_days": 0, "retention_policy": 2})";
  RunningServe serve(options(db));
  ASSERT_NE(serve.server(), nullptr) << serve.failure();
  httplib::Client client("127.0.0.1", port_);
  // Building the map page over a whole simulated session can take longer than the client's default
  // patience.
  client.set_read_timeout(60, 0);

  auto page = client.Get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("const DATA = "), std::string::npos);
  auto again = client.Get("/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, page->body) << "served from the page cache";

  // The client keeps the version it was given and sends it back in the next request. When it still
  // matches, the short "unchanged" reply replaces the full data.
  auto data = client.Get("/api/data");
  ASSERT_TRUE(data);
  const std::string version = data->get_header_value("X-Corvale-Data-Version");
  ASSERT_EQ(version.size(), 20u);
  EXPECT_NE(data->body.find("\"cells\""), std::string::npos);
  auto unchanged = client.Get("/api/data", {{"X-Corvale-Data-Have", version}});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->body, "{\"unchanged\": true}");

  auto position = client.Get("/api/position");
  ASSERT_TRUE(position);
  EXPECT_NE(position->body.find("\"available\": true"), std::string::npos) << position->body;
  auto aerial = client.Get("/api/aerial");
  ASSERT_TRUE(aerial);
  // The recorded yard is framed, but a test run asks no outside image service for its photo.
  EXPECT_EQ(
      aerial->body,
      "{\"available\": false, \"reason\": \"error\", \"error\": \"aerial imagery is not fetched from a test run\"}");
  // The map editor's photo goes to the same service once the robot's frame is fitted.
  auto editor_aerial = client.Get("/api/terrasculpt/aerial");
  ASSERT_TRUE(editor_aerial);
  EXPECT_EQ(editor_aerial->body,
            "{\"available\": false, \"error\": \"aerial imagery is not fetched from a test run\"}");

  // The absence of origin.json is checked before the next request, because building the page
  // writes the file again.
  serve.server()->invalidate();
  EXPECT_FALSE(fs::exists(folder_.path() / "data" / "origin.json"));
  auto rebuilt = client.Get("/");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->status, 200);
  EXPECT_TRUE(fs::exists(folder_.path() / "data" / "origin.json")) << "the next map view rebuilds it";
  EXPECT_EQ(serve.stop(), 0);
}

TEST_F(ServeTest, TheBatteryPanelWarmsThenAnswersAndTheMomentWantsATime) {
  const fs::path db = folder_.path() / "corvale.db";
  simulate::SimConfig config;
  // Starting four hours ago keeps the session inside the default retention window, which this
  // test's settings leave in force; the start-up sweep would delete an older one.
  config.start_ts = static_cast<double>(std::time(nullptr)) - 4 * 3600;
  ASSERT_GT(seed_recording(db, folder_.path(), config), 5000);
  fs::create_directories(folder_.path() / "data");
  std::ofstream(folder_.path() / "data" / "config.json") << R"({"licence_accepted": true, "auto_start": false})";
  RunningServe serve(options(db));
  ASSERT_NE(serve.server(), nullptr) << serve.failure();
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(60, 0);

  auto warming = client.Get("/api/battery");
  ASSERT_TRUE(warming);
  // rfind with position 0 matches at the start of the text only, so this is a prefix check. The
  // first request gets the warming answer instead of waiting for the panel to be built.
  EXPECT_EQ(warming->body.rfind("{\"warming\": true, \"capacityNow\": ", 0), 0u) << warming->body;
  std::string panel;
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto reply = client.Get("/api/battery");
        if (reply && reply->body.find("\"series\"") != std::string::npos) panel = reply->body;
        return !panel.empty();
      },
      std::chrono::seconds(60)));
  EXPECT_NE(panel.find("\"runtime\": {"), std::string::npos);
  EXPECT_NE(panel.find("\"cells\": [{\"index\": 1"), std::string::npos) << panel.substr(0, 400);

  // Covers a missing time, text, zero and two values that number parsing accepts: "nan" and "inf"
  // are valid floating-point text, so they need a check of their own.
  for (const char* target :
       {"/api/moment", "/api/moment?at=abc", "/api/moment?at=0", "/api/moment?at=nan", "/api/moment?at=inf"}) {
    auto reply = client.Get(target);
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status, 400) << target;
  }
  auto health = client.Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_NE(health->body.find("\"allClear\""), std::string::npos);
  EXPECT_EQ(serve.stop(), 0);
}

// 2,000 requests from 32 clients while a replay records into the same store.
TEST_F(ServeTest, UnderLoadEveryRequestAnswersAndNothingRecordedIsLost) {
  const fs::path capture = folder_.path() / "simulated.jsonl";
  simulate::generate(capture);
  // The count of captured lines is the reference for the end of the test, where stored and thinned
  // rows must add up to it.
  std::int64_t lines = 0;
  {
    std::ifstream in(capture);
    for (std::string line; std::getline(in, line);) ++lines;
  }
  const fs::path db = folder_.path() / "corvale.db";
  RunningServe serve(options(db));
  ASSERT_NE(serve.server(), nullptr) << serve.failure();
  // The replay records into the server's own store, so requests and recording compete for the same
  // object. The reference is valid while the serve runs, hence the stop at the very end.
  storage::Storage& store = serve.server()->storage();

  // Starts at -1, so a recorder that never reported a total cannot be mistaken for one that stored
  // nothing.
  std::atomic<std::int64_t> recorded{-1};
  std::atomic<std::int64_t> thinned{0};
  std::thread replaying([&] {
    auto replay = std::make_shared<transport::ReplayTransport>(capture, 2500.0);
    recorder::Recorder recorder(replay, store, {.serial = "SIMULATED0001", .note = "SIMULATED load"});
    recorded = recorder.run().total;
    thinned = recorder.skipped_idle();
  });

  constexpr int CLIENTS = 32;
  constexpr int TOTAL = 2000;
  // Each client thread appends to its own inner list and the outer one is sized beforehand, so no
  // lock is needed.
  std::vector<std::vector<double>> latencies(CLIENTS);
  std::atomic<int> ok{0};
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port_);
      client.set_read_timeout(10, 0);
      // Deals the requests out in strides of 32: 2000 = 62 x 32 + 16, so clients 0 to 15 send 63
      // and the others 62.
      for (int i = c; i < TOTAL; i += CLIENTS) {
        const auto start = std::chrono::steady_clock::now();
        auto answer = client.Get("/api/status");
        latencies[c].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (answer && answer->status == 200) ++ok;
      }
    });
  }
  for (auto& thread : clients) thread.join();
  // Measured before the replay is joined, so the rate covers the requests and not the remainder of
  // the recording.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  replaying.join();

  std::vector<double> all;
  for (const auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  // For 2000 values the index is 0.99 x 1999 = 1979.01, cut to 1979, the 1980th smallest.
  const double p99 = all[static_cast<std::size_t>(0.99 * (all.size() - 1))];
  std::cout << "load: " << TOTAL << " requests from " << CLIENTS << " clients in " << seconds
            << " s = " << TOTAL / seconds << " requests/s, p99 " << p99 * 1000 << " ms\n";
  RecordProperty("requests_per_second", static_cast<int>(TOTAL / seconds));
  RecordProperty("p99_ms", static_cast<int>(p99 * 1000));
  EXPECT_EQ(ok.load(), TOTAL);
  // Rows may still be in the store's queue, where a query on the table does not see them; without
  // this flush the count could fall short.
  store.flush();
  const auto rows = store.query("SELECT COUNT(*) AS n FROM samples", {});
  const auto samples = rows.at(0)["n"].integer_or(-1);
  EXPECT_EQ(recorded.load() + thinned.load(), lines) << "every line stored or thinned";
  EXPECT_EQ(samples, recorded.load()) << "nothing recorded is lost";
  EXPECT_EQ(serve.stop(), 0);
}

// A file that cannot be opened gives an empty string, so callers check that the text they start
// from is not empty.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Content-Length 1000, a few bytes sent, the connection half-closed: every route that reads a
// body (settings in JSON, the sign-in form, the two uploads) answers 400 with how much came,
// and nothing changes: not the settings file, no alarm sound, no staged restore.
TEST_F(ServeTest, APartlySentBodyChangesNothingOnAnyRouteThatReadsOne) {
  RunningServe serve(options());
  ASSERT_NE(serve.server(), nullptr) << serve.failure();
  const fs::path data = folder_.path() / "data";
  // Taken after the start, since serve writes the settings file itself; the assertion makes sure
  // that there is a file to compare with.
  const std::string settings_before = file_text(data / "config.json");
  ASSERT_FALSE(settings_before.empty());
  const struct {
    const char* route;
    const char* type;
    std::string sent;
  } cases[] = {
      {"/api/alerts/settings", "application/json", R"({"ntfyTopic": "half-sent-body"})"},
      {"/login", "application/x-www-form-urlencoded", "user=admin&password=half"},
      {"/api/alarm-sound", "audio/mpeg", "ID3\x04" + std::string(60, 'a')},
      {"/api/restore", "application/zip", "PK\x03\x04" + std::string(60, 'z')},
  };
  for (const auto& c : cases) {
    testing::RawClient client(port_);
    // Written by hand because an ordinary HTTP client would send a Content-Length that matches its
    // body.
    client.send_text(std::string("POST ") + c.route + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                     "\r\nContent-Type: " + c.type + "\r\nContent-Length: 1000\r\n\r\n" + c.sent);
    // Ends the sending side alone: the server sees that nothing more will come, while the answer
    // can still be read on the same connection.
    client.half_close();
    const std::string answer = client.read_all();
    EXPECT_EQ(testing::status_line(answer), "HTTP/1.1 400 Bad Request") << c.route << "\n" << answer;
    // The reply has to name the bytes that arrived. The sound upload, for example, sends 4 + 60 =
    // 64, giving "ended after 64 of 1000 bytes".
    EXPECT_NE(answer.find("the request body ended after " + std::to_string(c.sent.size()) + " of 1000 bytes"),
              std::string::npos)
        << c.route << "\n" << answer;
  }
  EXPECT_EQ(file_text(data / "config.json"), settings_before);
  // The file could be unchanged while the running settings were not, so the value in memory is
  // checked too.
  EXPECT_EQ(serve.server()->settings().read([](const config::Settings& s) { return s.ntfy_topic; }), "");
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("alarm.") || name.starts_with("pending-restore")) << name;
  }
  EXPECT_EQ(serve.stop(), 0);
}

// Linux thread names hold at most 15 characters and a terminating zero, which fits the buffer
// exactly.
std::string this_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The samples committed to the recording at `db`, read beside the store as another process would.
std::int64_t committed_samples(const fs::path& db) {
  // A separate connection sees committed rows only, not those in the store's queue or in an open
  // transaction. It neither writes nor creates the file.
  sqlite::Connection recording(db, {.read_only = true, .create = false});
  return recording.scalar("SELECT COUNT(*) FROM samples").integer_or(-1);
}

// Thirty requests held in a route (a stand-in for a slow answer) when the stop comes: after
// the drain their connections close unanswered and the stop goes on without them, then ends
// the process at once rather than free what they use. When they also hold a read of the
// recording, which keeps the store from closing, the stop's limit ends the process instead;
// the rows the store accepted just before the stop, fewer than a batch and younger than the
// flush timer, are committed by then.
TEST_F(ServeTest, AStopLeavesRequestsStuckInFlightBehindAndEndsWithinItsLimit) {
  constexpr int HELD = 30;
  const struct {
    bool holding_a_read;
    double whole_s;
    bool ended_by_the_limit;
    int rows_accepted;
  } cases[] = {{false, 60.0, false, 0},
               {true, 1.0, true, 40},
               // A limit spent before the drain ends: nothing of the stop's own work runs first.
               {true, 0.1, true, 40}};
  for (const auto& c : cases) {
    // Guards the counters and flags below, which are shared by the held requests, the thread that
    // ends the process and the test.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool release = false;
    std::vector<std::string> ended_on;
    bool ended_while_held = false;
    // Each case gets its own recording, so the committed rows counted at the end come from that
    // case alone.
    const fs::path db = folder_.path() / (std::to_string(c.whole_s) + (c.holding_a_read ? "read" : "plain") + ".db");
    std::int64_t committed_at_the_end = -1;
    // Counts the request in, then keeps it until released. The 30 s limit lets the threads finish
    // by themselves if the test goes wrong.
    auto hold = [&] {
      std::unique_lock lock(mutex);
      ++inside;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    };
    const bool holding_a_read = c.holding_a_read;
    auto add_route = [&hold, holding_a_read](server::Server& server) {
      storage::Storage& store = server.storage();
      // The route outlives the hook that adds it, so the flag is captured by value. `hold` is
      // taken by reference and lives until the end of the case, longer than the serve.
      server.site().routes.post("/api/held", [&hold, &store, holding_a_read](handler::Handler& h) {
        if (holding_a_read) {
          // The query yields one row, and holding inside its callback keeps the read open for as
          // long as the request is held.
          store.each_row("SELECT 1", {}, [&hold](const auto&) { hold(); });
        } else {
          hold();
        }
        h.send_json(200, {{"ok", true}});
      });
    };
    auto adjust = [&](Environment& env) {
      env.stop_limits = {.drain_s = 0.2, .whole_s = c.whole_s};
      // Takes the place of ending the process. Since it returns here, it first lets the held
      // requests go and waits for their threads, because the stop then goes on to free what they
      // use.
      env.end_at_once = [&](int status) {
        EXPECT_EQ(status, 0);
        {
          std::lock_guard lock(mutex);
          ended_on.push_back(this_thread_name());
          // Records that the end came while all 30 requests were still inside. Afterwards
          // `release` is set, so a second call cannot turn the flag true.
          ended_while_held = ended_while_held || (!release && inside == HELD);
          // Counted on the first call and before the release, so it shows what a real end of the
          // process would have left in the file.
          if (ended_on.size() == 1) committed_at_the_end = committed_samples(db);
          release = true;
          changed.notify_all();
        }
        // Waits outside the lock: the held requests need the mutex to wake up and leave.
        EXPECT_TRUE(testing::eventually([] { return testing::threads_named("http-request") == 0; },
                                        std::chrono::seconds(10)));
      };
    };
    RunningServe serve(options(db), add_route, nullptr, adjust);
    ASSERT_NE(serve.server(), nullptr) << serve.failure();
    storage::Storage& store = serve.server()->storage();
    const std::int64_t session = store.start_session("local", "R1");
    const double now = system_clock().wall();
    for (int i = 0; i < c.rows_accepted; ++i) {
      store.add(transport::Message(protocol::device_topic("R1", protocol::LEAF_DEVICE_MSG), now + 0.2 * i,
                                   Json{{"Mystery", {{"knob", i}}}}),
                session);
    }
    std::vector<std::unique_ptr<testing::RawClient>> clients;
    for (int i = 0; i < HELD; ++i) {
      clients.push_back(std::make_unique<testing::RawClient>(port_));
      clients.back()->send_text("POST /api/held HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
    }
    {
      // The stop may start only when all 30 requests are inside their route; otherwise some would
      // be refused or drained and the counts would not hold.
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside == HELD; }));
    }
    // Runs the stop on another thread so that its duration can be limited. A direct call would
    // hang the test if the stop waited for the held requests.
    auto stopped = std::async(std::launch::async, [&serve] { return serve.stop(); });
    const bool returned = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Both the future and the serve wait for their threads on destruction, so the requests are let
    // go before the assertion leaves the test.
    if (!returned) {
      std::lock_guard lock(mutex);
      release = true;
      changed.notify_all();
    }
    ASSERT_TRUE(returned) << "the stop waited for the held requests";
    EXPECT_EQ(stopped.get(), 0);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(ended_on.empty()) << "the process was not ended";
    EXPECT_TRUE(ended_while_held) << "it ended only once the requests were let go";
    // Compares two truths: in the limit cases the first caller must be the "stop-limit" thread,
    // and in the plain case it must be some other one.
    EXPECT_EQ(ended_on.front() == "stop-limit", c.ended_by_the_limit) << ended_on.front();
    EXPECT_EQ(committed_at_the_end, c.rows_accepted) << "every row accepted before the stop is in the recording";
    // Reads to the end of each connection: no bytes at all and a close, rather than a late or
    // partial reply.
    for (auto& client : clients) {
      bool closed = false;
      EXPECT_EQ(client->read_all(&closed), "") << "no answer, the connection closed";
      EXPECT_TRUE(closed);
    }
  }
}

#ifdef CORVALE_PROGRAM
// A newcomer's first steps: `corvale simulate --db` into the data folder, then `serve` with the
// settings a new install has. Its start-up retention sweep (a 90-day window) keeps the
// session just made; given the simulator's fixed start, months back, the sweep deletes it.
TEST_F(ServeTest, ASimulatedSessionJustMadeOutlivesTheStartUpRetentionSweep) {
  struct Case {
    std::vector<std::string> start;
    std::int64_t kept;
  };
  // The same simulator run is kept whole, 5208 samples, when it starts near the present, and loses
  // all of them with the fixed start.
  for (const Case& c : {Case{{}, 5208}, Case{{"--start", "1754000000"}, 0}}) {
    const fs::path data = folder_.path() / (c.start.empty() ? "now" : "fixed");
    setenv("CORVALE_DATA_DIR", data.c_str(), 1);
    std::vector<std::string> simulate = c.start;
    // Inserted at the front, so the program and its fixed arguments come before the optional
    // --start pair.
    simulate.insert(simulate.begin(), {CORVALE_PROGRAM, "simulate", "--db", (data / "corvale.db").string(), "--out",
                                       (data / "capture.jsonl").string()});
    const subprocess::Result made =
        subprocess::Child(simulate, {.environment = {{"CORVALE_DATA_DIR", data.string()}}}).wait(120.0);
    ASSERT_EQ(made.status, 0) << made.err;
    port_ = testing::free_loopback_port();
    RunningServe serve(options());
    ASSERT_NE(serve.server(), nullptr) << serve.failure();
    // The sweep counter belongs to the concrete maintenance service, not to the interface the
    // server holds, so the cast has to succeed before it can be read.
    const auto* loops =
        dynamic_cast<const maintenance::MaintenanceService*>(serve.server()->services().maintenance.get());
    ASSERT_NE(loops, nullptr);
    // Counting before the first sweep has finished would find the rows in both cases and prove
    // nothing.
    ASSERT_TRUE(testing::eventually([&] { return loops->sweeps() >= 1; }, std::chrono::seconds(120)));
    sqlite::Connection recording(data / "corvale.db", {.read_only = true, .create = false});
    EXPECT_EQ(recording.scalar("SELECT COUNT(*) FROM samples").integer_or(-1), c.kept) << c.start.size();
    EXPECT_EQ(serve.stop(), 0);
  }
}

TEST_F(ServeTest, TerminateStopsTheProgramCleanly) {
  const fs::path db = folder_.path() / "corvale.db";
  const fs::path output = folder_.path() / "serve.out";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child turns into the program with its output sent to a file. If exec fails, _exit leaves
  // without running the test process's exit handlers or flushing its copied buffers.
  if (child == 0) {
    freopen(output.c_str(), "w", stdout);
    execl(CORVALE_PROGRAM, CORVALE_PROGRAM, "serve", "--db", db.c_str(), "--port", std::to_string(port_).c_str(),
          "--bind", "127.0.0.1", static_cast<char*>(nullptr));
    _exit(127);
  }
  httplib::Client client("127.0.0.1", port_);
  const bool up =
      testing::eventually([&] { return static_cast<bool>(client.Get("/api/status")); }, std::chrono::seconds(20));
  EXPECT_TRUE(up);
  const auto sent = std::chrono::steady_clock::now();
  kill(child, SIGTERM);
  int status = 0;
  // WNOHANG makes each check return at once, so the wait is limited to 15 s instead of lasting as
  // long as the child does.
  const bool ended =
      testing::eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(15));
  // A child that ignored the signal is killed and reaped here, before the assertion, so that it
  // does not outlive the test.
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "still running 15 s after SIGTERM";
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_LT(took, 12.0);
  // An exit status has meaning only after a normal exit; a process ended by the signal itself
  // would fail here.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(output);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Stopping…"), std::string::npos) << text;
  EXPECT_FALSE(client.Get("/api/status")) << "the port is closed";
}

// The program reaches the fake cloud its environment names: it signs in there, records
// the account's robot through the fake's broker, and never writes the address or the CA
// into the settings file.
TEST_F(ServeTest, TheEnvironmentPointsTheProgramAtAStandInCloud) {
  // Declared before the program is started, so it is destroyed after it: the child never loses its
  // cloud while it runs.
  testing::FakeRobotCloud cloud(testing::FakeCloudAccount{"demo@example.com", "demo password"});
  testing::FakeRobot& robot = cloud.add_robot("SERIALE0001", true);
  robot.stream("DeviceMSG", testing::FakeRobot::default_status(robot.options().firmware), 10.0);
  const fs::path data = folder_.path() / "data";
  fs::create_directories(data);
  // The robot is listed by serial with an empty host, so the settings give no address to reach it
  // at.
  std::ofstream(data / "config.json")
      << R"({"licence_accepted": true, "yarbo_email": "demo@example.com", "yarbo_password": "demo password",)"
      << R"( "enable_https": false, "robots": [{"host": "", "serial": "SERIALE0001"}]})";
  const fs::path db = folder_.path() / "corvale.db";
  // The cloud's address and CA are passed in the child's environment alone, which is what makes
  // their absence from the settings file at the end meaningful.
  subprocess::Child child(
      {CORVALE_PROGRAM, "serve", "--db", db.string(), "--port", std::to_string(port_), "--bind", "127.0.0.1"},
      {.environment = {{"CORVALE_CLOUD_URL", cloud.api().base_url()}, {"CORVALE_CLOUD_CA", cloud.ca_file()}}});
  httplib::Client client("127.0.0.1", port_);
  Json status;
  // Being connected is not enough: at least one message must have been counted, which shows that
  // the stream from the broker reaches the recorder.
  const bool recording = testing::eventually(
      [&] {
        auto answer = client.Get("/api/status");
        if (!answer || answer->status != 200) return false;
        status = Json::parse(answer->body);
        return status["connected"] == true && status["messages"].get<std::int64_t>() > 0;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(recording) << status.dump() << child.out_so_far();
  EXPECT_EQ(status["state"], "recording") << status.dump();
  const auto logins = cloud.api().login_usernames();
  EXPECT_FALSE(logins.empty());
  for (const std::string& login : logins) EXPECT_EQ(login, "demo@example.com");

  // The program is stopped before its settings file is read, so anything it saves on the way out
  // is checked as well.
  child.send(SIGTERM);
  const subprocess::Result ended = child.wait(15.0);
  EXPECT_EQ(ended.status, 0) << ended.out << ended.err;
  std::ifstream in(data / "config.json");
  const std::string settings((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(settings.find("SERIALE0001"), std::string::npos) << "the file was read and written back";
  EXPECT_EQ(settings.find(cloud.api().base_url()), std::string::npos) << settings;
  EXPECT_EQ(settings.find(cloud.ca_file()), std::string::npos) << settings;
  // Looks for any loopback address with a port, which also covers one that is neither of the two
  // values checked above.
  EXPECT_EQ(settings.find("127.0.0.1:"), std::string::npos) << settings;
}

// With the bridge switched on, the program runs its broker on ha_port with a login it makes
// and saves: mosquitto_sub with that login sees the six configurations, the state, the robot's
// availability and "online"; stopping the program leaves "offline" as the last word on the
// bridge's availability topic.
TEST_F(ServeTest, TheHomeAssistantBridgeRunsItsBrokerAndSaysOfflineWhenStopped) {
  const fs::path data = folder_.path() / "data";
  fs::create_directories(data);
  const fs::path db = folder_.path() / "corvale.db";
  ASSERT_GT(seed_recording(db, folder_.path()), 0);
  const int ha_port = testing::free_loopback_port();
  // Retention is switched off because the simulated session is old enough for the sweep to delete
  // it, and the state published later comes from it.
  std::ofstream(data / "config.json") << R"({"licence_accepted": true, "enable_https": false, "auto_start": false,)"
                                      << R"( "recording_retention_days": 0, "raw_retention_days": 0, "retention_policy": 2,)"
                                      << R"( "ha_enabled": true, "ha_port": )" << ha_port << "}";
  subprocess::Child program(
      {CORVALE_PROGRAM, "serve", "--db", db.string(), "--port", std::to_string(port_), "--bind", "127.0.0.1"});
  std::string password;
  ASSERT_TRUE(testing::eventually(
      [&] {
        std::ifstream in(data / "config.json");
        // Parses without exceptions: a missing or incomplete file gives a discarded value, and the
        // poll tries again.
        const Json saved = Json::parse(in, nullptr, false);
        if (saved.is_discarded()) return false;
        password = saved.value("ha_password", "");
        return !password.empty();
      },
      std::chrono::seconds(30)))
      << program.out_so_far() << program.err_so_far();
  EXPECT_EQ(password.size(), 24u);

  // Nine retained messages at once (the bridge's and the robot's availability among them), then
  // the tenth: the bridge's availability going offline.
  subprocess::Child watcher({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(ha_port), "-u", "homeassistant",
                             "-P", password, "-v", "-t", "homeassistant/#", "-t", "corvale/#", "-C", "10", "-W", "60"});
  const std::string status = "corvale/corvale_unknown/status";
  // The watcher must have seen "online" before the program is stopped; otherwise "offline" might
  // be the first value it gets and the change would go unseen.
  ASSERT_TRUE(testing::eventually(
      [&] {
        const std::string& seen = watcher.out_so_far();
        return seen.find(status + " online") != std::string::npos &&
               seen.find("corvale/corvale_unknown/state {") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << watcher.out_so_far() << watcher.err_so_far();
  const std::string seen = watcher.out_so_far();
  std::size_t configs = 0;
  // Counts the configuration topics by the end of their name and the opening brace of the payload,
  // moving on one character after each hit.
  for (std::size_t at = seen.find("/config {"); at != std::string::npos; at = seen.find("/config {", at + 1)) ++configs;
  EXPECT_EQ(configs, 6u) << seen;
  EXPECT_NE(seen.find(R"("battery":)"), std::string::npos) << "the state comes from the recording: " << seen;
  EXPECT_NE(seen.find("corvale/corvale_unknown/robot_status offline"), std::string::npos)
      << "the recording has not heard the robot lately: " << seen;

  // The stop publishes the tenth message, which in turn lets the watcher finish, so the program is
  // awaited first.
  program.send(SIGTERM);
  EXPECT_EQ(program.wait(30.0).status, 0);
  const auto watched = watcher.wait(30.0);
  EXPECT_TRUE(watched.out.ends_with(status + " offline\n")) << watched.out << watched.err;
}
#endif

}  // namespace
}  // namespace corvale::serve

namespace corvale::serve {
namespace {

// The stand-down exit, in a child process: it waits 1.5 s, closes the recorders and the
// store, and ends with status 0 only once a map-editor write under way has let go.
// What `openssl s_client` says of the certificate the listener on `port` serves.
std::string served_certificate(int port) {
  // The empty input ends s_client after the handshake instead of leaving it waiting for text to
  // send. Its messages are merged into one output, of which the subject and issuer lines are kept.
  const auto result = subprocess::run(
      {"bash", "-c", "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " </dev/null 2>&1"}, 30.0);
  std::string lines;
  std::istringstream text(result.out);
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("subject=", 0) == 0 || line.rfind("issuer=", 0) == 0) lines += line + "\n";
  }
  return lines;
}

// A build whose issuer or address endpoint is still a placeholder has no trusted certificate:
// its loops are never started, so the name is never looked up.
TEST(BoxCertificatesInThisBuild, OnlyWithBothEndpointsReal) {
  // Builds the service with the two addresses and asks whether it is available. One placeholder,
  // ending in .example or .invalid, is enough to switch it off, whichever address it is.
  const auto with = [](std::string cert, std::string ip) {
    return box_certificates::BoxCertificates({.cert_url = std::move(cert), .ip_url = std::move(ip), .token = {}, .reach = {}})
        .available();
  };
  EXPECT_TRUE(with("http://127.0.0.1:8123/api/box-cert", "http://127.0.0.1:8123/api/box-ip"));
  EXPECT_FALSE(with("https://corvale.example/api/box-cert", "http://127.0.0.1:8123/api/box-ip"));
  EXPECT_FALSE(with("http://127.0.0.1:8123/api/box-cert", "https://box.vendor.invalid/ip"));
}

// With the vendor's issuer (a fake signing with its own CA) and the outbound-call gate opened
// deliberately, HTTPS first serves the self-signed names, then the issued certificate, without
// a restart.
TEST_F(ServeTest, TheHttpsListenerSwapsInTheIssuedCertificateWithoutARestart) {
  testing::TestCa ca(folder_.path());
  testing::FakeVendor vendor(ca);
  // With the certificate request held, the listener stays on its first certificate for as long as
  // the test needs to look at it.
  vendor.hold(testing::FakeVendor::BOX_CERT);
  const int https_port = testing::free_loopback_port();
  fs::create_directories(folder_.path() / "data");
  std::ofstream(folder_.path() / "data" / "config.json")
      << R"({"licence_accepted": true, "auto_start": false, "enable_https": true, "trusted_https": true,)"
      << R"( "https_port": )" << https_port << "}";
  setenv("CORVALE_ALLOW_PHONE_HOME", "1", 1);
  // Replaces the certificate service alone and keeps the others idle. The factory refers to the
  // vendor and the CA, which are declared before the serve and so outlive it.
  auto services = [&] {
    auto made = std::make_unique<services::Services>(testing::idle_services());
    made->certificates = std::make_unique<box_certificates::BoxCertificates>(
        box_certificates::Options{.cert_url = vendor.url(testing::FakeVendor::BOX_CERT),
                                  .ip_url = vendor.url(testing::FakeVendor::BOX_IP),
                                  .token = [] { return std::string(testing::FakeVendor::TOKEN); },
                                  .reach = {.gate = nullptr, .ca_file = ca.cert_file().string()}});
    return made;
  };
  RunningServe serve(options(), nullptr, services);
  ASSERT_NE(serve.server(), nullptr) << serve.failure();
  // The box name derives from the install id in the settings, which exists once the serve is up;
  // the issued certificate must carry this name.
  const std::string box = box_cert::box_fqdn(serve.server()->settings().copy().install_id);

  // The request has arrived and is waiting, so the self-signed certificate read next is served
  // while the issued one is really outstanding.
  ASSERT_TRUE(testing::eventually([&] { return vendor.received(testing::FakeVendor::BOX_CERT).size() == 1; }));
  const std::string self_signed = served_certificate(https_port);
  EXPECT_NE(self_signed.find("O = Corvale"), std::string::npos) << self_signed;
  EXPECT_EQ(self_signed.find("Corvale Test CA"), std::string::npos) << self_signed;

  vendor.release(testing::FakeVendor::BOX_CERT);
  std::string issued;
  // Each try opens a new connection, so it gets the certificate the listener holds at that moment;
  // the port stays open throughout.
  EXPECT_TRUE(testing::eventually(
      [&] {
        issued = served_certificate(https_port);
        return issued.find("issuer=CN = Corvale Test CA") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << issued;
  EXPECT_NE(issued.find("subject=CN = " + box), std::string::npos) << issued;
  EXPECT_EQ(serve.stop(), 0);
  unsetenv("CORVALE_ALLOW_PHONE_HOME");
}

// The child's writer takes the map-editor lock at 1.0 s and holds it until 2.5 s, so the exit due
// at 1.5 s falls inside the write. The bound of 2.4 s leaves a little for timing.
TEST(ServeStandDown, WaitsForAWriteUnderWayThenExitsZero) {
  testing::TempDir folder;
  const auto began = std::chrono::steady_clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The store and server are created after the fork, so the parent shares none of their threads
    // or file handles, and the child can end without disturbing the test run.
    config::LiveSettings settings(config::Settings{}, folder.path() / "config.json");
    storage::Storage store(folder.path() / "corvale.db");
    services::Services services = testing::idle_services();
    server::Server server(settings, store, services, {}, folder.path(), {});
    std::thread writer([&services] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      std::lock_guard editing(services.map_editing->session_lock());
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    stand_down(server, "a test");
    writer.join();
    // Gives the stand-down ample time. Reaching the next line means the process was not ended, and
    // status 3 tells the parent so instead of a misleading 0.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    _exit(3);  // the stand-down never came
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(took, 2.4) << "the exit waited for the write holding the map-editor lock";
  EXPECT_LT(took, 9.0);
}

}  // namespace
}  // namespace corvale::serve
