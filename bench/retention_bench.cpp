// The retention sweep that switching on a 90-day window starts on a year's recording of
// 2,000,000 samples (CORVALE_BENCH_SAMPLES), deleting nine of its twelve months while a replay
// records through the same store at ten messages a second: how long the purge and the
// compaction take, and the longest a recorded message waited for its batch to be written.
// Beside it, the bare sqlite3 work on a copy of the same file with nobody recording: the same
// deletes in one transaction, then VACUUM and the truncating checkpoint. Each side works on its
// own fresh copy of the recording, made once per run in a temporary folder.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "app/service/retention_sweep.h"
#include "app/store/retention.h"
#include "app/store/storage.h"
#include "app/transport/replay.h"
#include "bench/season_recording.h"
#include "tests/fakes/temp_dir.h"

namespace corvale {
namespace {

using bench::check;
using Seconds = std::chrono::duration<double>;

constexpr std::int64_t SAMPLES = 2'000'000;
constexpr int WINDOW_DAYS = 90;
constexpr double YEAR_S = 365 * retention::DAY_S;
// One sample in ten keeps its payload, as plan and status originals do between sweeps.
constexpr std::int64_t PAYLOAD_EVERY = 10;
constexpr int REPLAY_LINES = 36000;  // an hour at ten a second, more than any sweep takes
constexpr double REPLAY_GAP_S = 0.1;

// The recording's newest sample is the moment it is made, so the window's cutoff falls
// nine months back from the clock the sweep reads.
void generate(const std::filesystem::path& path, std::int64_t samples) {
  const double end = static_cast<double>(std::time(nullptr));
  const double step = YEAR_S / static_cast<double>(samples);
  bench::BulkWriter bulk(path);
  sqlite3* db = bulk.handle();
  check(sqlite3_exec(db, "INSERT INTO sessions (id, started_at, ended_at, transport, serial) VALUES (1, 0, 1, 'bench', "
                         "'R1')",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* sample = nullptr;
  sqlite3_stmt* payload = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO samples (id, session_id, ts, serial, kind, battery_capacity, working_state, "
                           "plan_state, latitude, longitude, rtk_status) VALUES (?, 1, ?, 'R1', 'device_msg', ?, ?, "
                           "?, ?, ?, 4)",
                           -1, &sample, nullptr),
        db);
  check(sqlite3_prepare_v2(db, "INSERT INTO raw_messages (sample_id, topic, payload, is_original) VALUES (?, ?, ?, 1)",
                           -1, &payload, nullptr),
        db);
  const std::string blob(240, 'x');
  for (std::int64_t i = 0; i < samples; ++i) {
    sqlite3_bind_int64(sample, 1, i + 1);
    sqlite3_bind_double(sample, 2, end - YEAR_S + static_cast<double>(i) * step);
    sqlite3_bind_int(sample, 3, static_cast<int>(20 + i % 80));
    sqlite3_bind_int(sample, 4, static_cast<int>(i % 7 == 0));
    sqlite3_bind_int(sample, 5, static_cast<int>(i % 5));
    sqlite3_bind_double(sample, 6, 45.2083 + static_cast<double>(i % 1000) * 1e-6);
    sqlite3_bind_double(sample, 7, -90.39 + static_cast<double>(i % 997) * 1e-6);
    check(sqlite3_step(sample), db);
    sqlite3_reset(sample);
    if (i % PAYLOAD_EVERY == 0) {
      sqlite3_bind_int64(payload, 1, i + 1);
      sqlite3_bind_text(payload, 2, "snowbot/R1/device/DeviceMSG", -1, SQLITE_STATIC);
      sqlite3_bind_blob(payload, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
      check(sqlite3_step(payload), db);
      sqlite3_reset(payload);
    }
  }
  sqlite3_finalize(sample);
  sqlite3_finalize(payload);
}

const std::filesystem::path& recording() {
  return bench::season_recording("year", bench::samples_wanted(SAMPLES), generate);
}

testing::TempDir& scratch() {
  static testing::TempDir dir;
  return dir;
}

// A fresh copy of the recording to delete from.
std::filesystem::path copy_of_recording(const std::string& name) {
  const std::filesystem::path copy = scratch().path() / (name + ".db");
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(copy.string() + suffix);
  std::filesystem::copy_file(recording(), copy);
  return copy;
}

// Status lines a tenth of a second apart from the moment the capture is made, so the replay
// paces itself at ten a second and what it records stays inside the window.
const std::filesystem::path& capture() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = scratch().path() / "replay.jsonl";
    const double start = static_cast<double>(std::time(nullptr));
    std::ofstream out(file);
    out.precision(15);
    for (int i = 0; i < REPLAY_LINES; ++i) {
      out << R"({"ts": )" << start + i * REPLAY_GAP_S
          << R"(, "topic": "snowbot/R1/device/DeviceMSG", "data": {"BatteryMSG": {"capacity": 80}, "i": )" << i
          << "}}\n";
    }
    return file;
  }();
  return path;
}

struct Figures {
  double purge_s = 0;
  double compact_s = 0;
  double longest_wait_s = 0;
  std::size_t recorded = 0;
};
Figures ours, bare;

// Polls the store's compaction flag, which is up exactly while VACUUM runs (the purge by age,
// batch after batch, comes before it).
class CompactionWatch {
 public:
  explicit CompactionWatch(storage::Storage& store)
      : thread_([this, &store](std::stop_token stop) {
          bool was_up = false;
          while (!stop.stop_requested()) {
            const bool up = store.compacting();
            const auto now = std::chrono::steady_clock::now();
            if (up && !was_up) started_ = now;
            if (!up && was_up) ended_ = now;
            was_up = up;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~CompactionWatch() { thread_.request_stop(); }
  std::chrono::steady_clock::time_point started() const { return started_; }
  std::chrono::steady_clock::time_point ended() const { return ended_; }

 private:
  std::atomic<std::chrono::steady_clock::time_point> started_{}, ended_{};
  std::jthread thread_;
};

void BM_RetentionSweepWhileRecording(benchmark::State& state) {
  for (auto _ : state) {
    const std::filesystem::path file = copy_of_recording("ours");
    storage::Storage store(file);
    retention_sweep::summarize_days(store, system_clock().wall());  // as the first sweep after start-up did
    const std::int64_t session = store.start_session("replay", "R1");
    std::atomic<double> longest{0};
    transport::ReplayTransport replay(capture(), 1.0);
    replay.start([&](const transport::Message& message) {
      const auto start = std::chrono::steady_clock::now();
      store.add(message, session);
      const double waited = Seconds(std::chrono::steady_clock::now() - start).count();
      if (waited > longest.load()) longest.store(waited);
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));  // recording under way

    config::Settings settings;
    settings.recording_retention_days = WINDOW_DAYS;
    settings.raw_retention_days = 0;
    retention_sweep::Parts parts{store, scratch().path(), system_clock(), nullptr};
    retention_sweep::CompactionMemo memo;
    CompactionWatch watch(store);
    const auto began = std::chrono::steady_clock::now();
    const retention_sweep::Result result = retention_sweep::sweep(settings, parts, memo);
    const auto done = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(6));  // the batches queued meanwhile get written
    replay.stop();
    store.end_session(session);
    if (!memo.last_at) state.SkipWithError("the sweep should have compacted");
    const auto compact_start = watch.started() == std::chrono::steady_clock::time_point{} ? done : watch.started();
    ours.purge_s = Seconds(compact_start - began).count();
    ours.compact_s = Seconds(done - compact_start).count();
    ours.longest_wait_s = longest.load();
    ours.recorded = replay.delivered();
    state.SetIterationTime(Seconds(done - began).count());
    state.counters["deleted"] = static_cast<double>(result.samples);
    store.close();
  }
}

void BM_BareDeleteAndVacuum(benchmark::State& state) {
  for (auto _ : state) {
    const std::filesystem::path file = copy_of_recording("bare");
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db);
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db);
    const double cutoff = static_cast<double>(std::time(nullptr)) - WINDOW_DAYS * retention::DAY_S;
    const std::string deletes = "BEGIN; DELETE FROM raw_messages WHERE sample_id IN (SELECT id FROM samples WHERE ts < " +
                                std::to_string(cutoff) + "); DELETE FROM samples WHERE ts < " + std::to_string(cutoff) +
                                "; COMMIT";
    const auto began = std::chrono::steady_clock::now();
    check(sqlite3_exec(db, deletes.c_str(), nullptr, nullptr, nullptr), db);
    const auto deleted = std::chrono::steady_clock::now();
    check(sqlite3_exec(db, "VACUUM; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db);
    const auto done = std::chrono::steady_clock::now();
    sqlite3_close(db);
    bare.purge_s = Seconds(deleted - began).count();
    bare.compact_s = Seconds(done - deleted).count();
    state.SetIterationTime(Seconds(done - began).count());
  }
}

BENCHMARK(BM_RetentionSweepWhileRecording)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BareDeleteAndVacuum)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
  using namespace corvale;
  return bench::run_benchmarks(argc, argv, [] {
    return std::vector<bench::Group>{
        {ours.purge_s > 0 && bare.purge_s > 0,
         {{"sweep purge, while recording", ours.purge_s, "s", 2},
          {"sweep compaction, while recording", ours.compact_s, "s", 2},
          {"longest flush wait of the replay", ours.longest_wait_s, "s", 2,
           bench::text("(%zu messages recorded)", ours.recorded)},
          {"bare delete, nobody recording", bare.purge_s, "s", 2},
          {"bare VACUUM and checkpoint", bare.compact_s, "s", 2},
          bench::ratio_line("ratio purge (sweep / bare)", ours.purge_s, bare.purge_s),
          bench::ratio_line("ratio compaction (sweep / bare)", ours.compact_s, bare.compact_s)}}};
  });
}
