// Map pipeline tests: a recording on a fake clock, rows written straight into it, and
// pipelines on a data directory of the test's own (a fresh pipeline stands for a restart).
#pragma once

#include <fstream>
#include <memory>
#include <sstream>

#include "app/base/atomic_file.h"
#include "app/base/gzip.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/base/protocol.h"
#include "app/mapping/mapping_pipeline.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/sample_writer.h"

namespace corvale::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class MapTest : public StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    writer_ = std::make_unique<SampleWriter>(db_path());
  }

  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  std::filesystem::path mapcache() const { return data_dir() / "mapcache"; }

  std::unique_ptr<mapping::Pipeline> new_pipeline(mapping::PipelineOptions options = {}) {
    std::filesystem::path dir = data_dir();
    options.data_dir = [dir] { return dir; };
    options.clock = &clock_;
    return std::make_unique<mapping::Pipeline>(options);
  }

  mapping::View view(storage::Serial serial = std::nullopt) const {
    mapping::View v;
    v.db = db_path();
    v.serial = std::move(serial);
    return v;
  }

  // One positioned row (east, north metres from YARD_BASE).
  std::int64_t row(std::int64_t session, double ts, const storage::Serial& serial, double east, double north,
                   std::int64_t status = 4, Columns more = {}) {
    return writer_->add(session, ts, serial, positioned(east, north, status, std::move(more)));
  }

  // `count` rows of a mowing run of `serial` in a transaction.
  void mow(std::int64_t session, const storage::Serial& serial, MowPattern pattern) {
    writer_->begin();
    write_mowing(*writer_, session, serial, pattern);
    writer_->commit();
  }

  static std::string read(const std::filesystem::path& path) { return read_bytes(path); }

  // The text line that opens the one accumulator file in mapcache/, parsed.
  Json cache_file() const {
    for (const auto& entry : std::filesystem::directory_iterator(mapcache())) {
      if (entry.path().string().ends_with(".json.gz")) {
        std::string content = *gzip::decompress(read(entry.path()), std::size_t{1} << 30);
        return json_text::parse(content.substr(0, content.find('\n')));
      }
    }
    return nullptr;
  }

  std::size_t files_in(const std::filesystem::path& folder) const {
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
  }

  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<SampleWriter> writer_;
};

}  // namespace corvale::testing
