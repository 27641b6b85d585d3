// The store's two hot paths, each beside the bare sqlite3 work of the same rows:
// (1) the recorder's sustained write rate: Storage.add of realistic status messages
//     (column extraction, the unmapped census, the kept payload, batches of 50) beside a
//     bare prepared-statement insert of the same rows and payloads, already extracted, in
//     one transaction per 50: the physical limit of this machine. Five interleaved rounds,
//     each side on a fresh file; medians of wall and CPU time (the CPU time of the whole
//     process, so a flush on the store's own thread counts);
// (2) reading the positioned samples of a 1,000,000-sample recording page by page through
//     Storage.query (rows built and read by column name, as the map inputs read them)
//     beside sqlite3 stepping the same statement. That recording is generated once per run
//     in a temporary folder, only when the read benchmarks run.
// Prints rows per second for each and the ratios.
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "app/base/codec.h"
#include "app/base/protocol.h"
#include "app/store/fields.h"
#include "app/store/storage.h"
#include "app/transport/messages.h"
#include "bench/season_recording.h"
#include "tests/fakes/temp_dir.h"

namespace corvale {
namespace {

using bench::check;

// Opens the file as the store does for writing, without the store.
sqlite3* open_bare(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db);
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr), db);
  return db;
}

// Times one pass of `work`, which returns the rows it handled, as this iteration's time;
// keeps the best rows per second in `best` and shows it as the benchmark's counter.
template <typename Work>
void timed_pass(benchmark::State& state, double& best, Work&& work) {
  auto start = std::chrono::steady_clock::now();
  std::int64_t rows = work();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetIterationTime(seconds);
  best = std::max(best, static_cast<double>(rows) / seconds);
  state.counters["rows/s"] = best;
}

// ---- (1) writing ----

constexpr int MESSAGES = 20000;
constexpr int WRITE_ROUNDS = 5;

// Wall and CPU seconds of each round of one side.
struct Rounds {
  std::vector<double> wall;
  std::vector<double> cpu;
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double rate() const { return MESSAGES / median(wall); }
};
Rounds add_rounds, bare_rounds;

double process_cpu_s() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `work` once as a round of `rounds`.
template <typename Work>
void round_of(Rounds& rounds, Work&& work) {
  const double cpu = process_cpu_s();
  const auto start = std::chrono::steady_clock::now();
  work();
  rounds.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  rounds.cpu.push_back(process_cpu_s() - cpu);
}

// Messages as the local transport delivers them: decoded data and the compressed bytes.
const std::vector<transport::Message>& messages() {
  static const std::vector<transport::Message> list = [] {
    Json payload = bench::status_payload();
    std::vector<transport::Message> built;
    built.reserve(MESSAGES);
    std::string topic = protocol::device_topic("R1", protocol::LEAF_DEVICE_MSG);
    for (int i = 0; i < MESSAGES; ++i) {
      payload["timestamp"] = 1718539200.0 + i;
      auto raw = std::make_shared<const std::string>(codec::compress(payload));
      built.emplace_back(topic, 1718539200.0 + i, payload, raw);
    }
    return built;
  }();
  return list;
}

void bind_value(sqlite3_stmt* stmt, int index, const fields::FieldValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    sqlite3_bind_int64(stmt, index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    sqlite3_bind_double(stmt, index, *d);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
  } else {
    sqlite3_bind_null(stmt, index);
  }
}

void add_through_store(const std::vector<transport::Message>& list) {
  testing::TempDir dir;
  storage::Storage store(dir.path() / "corvale.db");
  std::int64_t session = store.start_session("local", "R1");
  round_of(add_rounds, [&] {
    for (const transport::Message& message : list) store.add(message, session);
    store.flush();
  });
  const auto written = store.query("SELECT COUNT(*) FROM samples").at(0)[0].integer_or(0);
  if (written != static_cast<std::int64_t>(list.size())) {
    std::fprintf(stderr, "Storage.add wrote %lld of %zu rows\n", static_cast<long long>(written), list.size());
    std::exit(1);
  }
}

// The same rows through sqlite3 alone: values extracted beforehand, two prepared inserts, one
// transaction per 50 rows, as the store batches them.
void insert_bare(const std::vector<transport::Message>& list, const std::vector<std::vector<fields::FieldValue>>& rows) {
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "corvale.db";
  storage::Storage(path, {.flush_timer = false}).close();  // the same schema and indexes
  sqlite3* db = open_bare(path);
  sqlite3_stmt* sample = nullptr;
  sqlite3_stmt* raw = nullptr;
  check(sqlite3_prepare_v2(db, fields::insert_sql().c_str(), -1, &sample, nullptr), db);
  check(sqlite3_prepare_v2(db, "INSERT INTO raw_messages (sample_id, topic, payload, is_original) VALUES (?,?,?,1)", -1,
                           &raw, nullptr),
        db);
  round_of(bare_rounds, [&] {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i % 50 == 0) check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
      const transport::Message& message = list[i];
      sqlite3_bind_int64(sample, 1, 1);
      sqlite3_bind_double(sample, 2, message.ts());
      sqlite3_bind_text(sample, 3, "R1", 2, SQLITE_STATIC);
      sqlite3_bind_text(sample, 4, "device_msg", 10, SQLITE_STATIC);
      for (std::size_t c = 0; c < rows[i].size(); ++c) bind_value(sample, static_cast<int>(c) + 5, rows[i][c]);
      check(sqlite3_step(sample), db);
      sqlite3_reset(sample);
      sqlite3_bind_int64(raw, 1, sqlite3_last_insert_rowid(db));
      sqlite3_bind_text(raw, 2, message.topic().data(), static_cast<int>(message.topic().size()), SQLITE_STATIC);
      sqlite3_bind_blob(raw, 3, message.raw()->data(), static_cast<int>(message.raw()->size()), SQLITE_STATIC);
      check(sqlite3_step(raw), db);
      sqlite3_reset(raw);
      if (i % 50 == 49 || i + 1 == list.size()) check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
  });
  sqlite3_finalize(sample);
  sqlite3_finalize(raw);
  sqlite3_close(db);
}

void BM_StorageAddBesideBareInsert(benchmark::State& state) {
  const auto& list = messages();
  std::vector<std::vector<fields::FieldValue>> rows;
  rows.reserve(list.size());
  for (const transport::Message& message : list) rows.push_back(fields::extract_all(message.data()));
  for (auto _ : state) {
    for (int round = 0; round < WRITE_ROUNDS; ++round) {
      insert_bare(list, rows);
      add_through_store(list);
    }
    state.SetIterationTime(Rounds::median(add_rounds.wall));
    state.counters["add rows/s"] = add_rounds.rate();
    state.counters["bare rows/s"] = bare_rounds.rate();
  }
}

BENCHMARK(BM_StorageAddBesideBareInsert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- (2) reading ----

constexpr int SAMPLES = 1'000'000;
constexpr int PAGE = 10'000;
constexpr const char* PAGE_SQL =
    "SELECT ts, latitude, longitude, gga_quality, rtk_status, odom_confidence FROM samples "
    "WHERE serial IS ? AND latitude IS NOT NULL AND ts > ? ORDER BY ts LIMIT 10000";

double query_rate = 0;
double bare_step_rate = 0;
std::int64_t positioned = 0;

// One mowing season in miniature: one sample a second, nine in ten of them positioned.
void generate(const std::filesystem::path& path) {
  bench::BulkWriter bulk(path);  // one transaction, committed and folded when it goes
  sqlite3* db = bulk.handle();
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO samples (session_id, ts, serial, kind, latitude, longitude, gga_quality, "
                           "rtk_status, odom_confidence, battery_capacity) VALUES (1, ?, 'R1', 'device_msg', ?, ?, 4, "
                           "4, 0.9, 80)",
                           -1, &insert, nullptr),
        db);
  for (int i = 0; i < SAMPLES; ++i) {
    sqlite3_bind_double(insert, 1, 1718539200.0 + i);
    if (i % 10 == 9) {
      sqlite3_bind_null(insert, 2);
      sqlite3_bind_null(insert, 3);
    } else {
      sqlite3_bind_double(insert, 2, 45.2 + (i % 1000) * 1e-6);
      sqlite3_bind_double(insert, 3, -90.4 - (i % 777) * 1e-6);
    }
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

const std::filesystem::path& recording() {
  return bench::season_recording("positioned", SAMPLES,
                                 [](const std::filesystem::path& path, std::int64_t) { generate(path); });
}

void BM_StorageQueryPages(benchmark::State& state) {
  storage::Storage store(recording(), {.flush_timer = false});
  for (auto _ : state) {
    timed_pass(state, query_rate, [&] {
      double sum = 0;
      std::int64_t rows = 0;
      double last = 0;
      while (true) {
        storage::Rows page = store.query(PAGE_SQL, {"R1", last});
        for (const storage::Row& row : page) {
          sum += row["latitude"].real_or(0) + row["longitude"].real_or(0) + row["odom_confidence"].real_or(0) +
                 static_cast<double>(row["gga_quality"].integer_or(0) + row["rtk_status"].integer_or(0));
          last = row["ts"].real_or(last);
        }
        rows += static_cast<std::int64_t>(page.size());
        if (page.size() < PAGE) break;
      }
      benchmark::DoNotOptimize(sum);
      positioned = rows;
      return rows;
    });
  }
}

void BM_BareStepPages(benchmark::State& state) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(recording().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
  check(sqlite3_exec(db, "PRAGMA query_only=ON", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(db, PAGE_SQL, -1, &stmt, nullptr), db);
  for (auto _ : state) {
    timed_pass(state, bare_step_rate, [&] {
      double sum = 0;
      std::int64_t rows = 0;
      double last = 0;
      while (true) {
        sqlite3_bind_text(stmt, 1, "R1", 2, SQLITE_STATIC);
        sqlite3_bind_double(stmt, 2, last);
        int in_page = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
          sum += sqlite3_column_double(stmt, 1) + sqlite3_column_double(stmt, 2) + sqlite3_column_double(stmt, 5) +
                 static_cast<double>(sqlite3_column_int64(stmt, 3) + sqlite3_column_int64(stmt, 4));
          last = sqlite3_column_double(stmt, 0);
          ++in_page;
        }
        sqlite3_reset(stmt);
        rows += in_page;
        if (in_page < PAGE) break;
      }
      benchmark::DoNotOptimize(sum);
      return rows;
    });
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

BENCHMARK(BM_StorageQueryPages)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStepPages)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
  using namespace corvale;
  return bench::run_benchmarks(argc, argv, [] {
    const bool written = !add_rounds.wall.empty();
    const double add_cpu = written ? Rounds::median(add_rounds.cpu) : 0.0;
    const double bare_cpu = written ? Rounds::median(bare_rounds.cpu) : 0.0;
    return std::vector<bench::Group>{
        {written,
         {{bench::text("%d interleaved rounds of %d messages, medians", WRITE_ROUNDS, MESSAGES)},
          {"Storage.add", written ? add_rounds.rate() : 0.0, "rows/s", 0, bench::text("cpu %6.3f s", add_cpu)},
          {"bare prepared insert, 50 per txn", written ? bare_rounds.rate() : 0.0, "rows/s", 0,
           bench::text("cpu %6.3f s", bare_cpu)},
          {"Storage.add / bare, rows per second", written ? add_rounds.rate() / bare_rounds.rate() : 0.0, "x", 2,
           bench::text("(cpu: bare / add %5.2fx)", add_cpu > 0 ? bare_cpu / add_cpu : 0.0)}}},
        {query_rate > 0 && bare_step_rate > 0,
         {{"positioned samples read", static_cast<double>(positioned), "", 0, bench::text("of %d", SAMPLES)},
          {"Storage.query, by column name", query_rate, "rows/s"},
          {"bare sqlite3 step", bare_step_rate, "rows/s"},
          bench::ratio_line("ratio (bare / query)", bare_step_rate, query_rate)}}};
  });
}
