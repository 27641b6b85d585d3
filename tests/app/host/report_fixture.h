// A recording and settings full of what must never leave the machine in a report: a robot's
// serial, positions, its name and address, a base station's name, an ntfy topic and an e-mail
// address; plus firmware and an active fault, which the reports do carry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/settings/config.h"
#include "app/store/storage.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::testing {

struct ReportFixture {
  static constexpr const char* SERIAL = "SN7F3K2Q9X1A";
  static constexpr const char* ROBOT_NAME = "Back Meadow";
  static constexpr const char* ROBOT_HOST = "192.168.1.40";
  static constexpr const char* BASE_NAME = "Maple Street Base";
  static constexpr const char* TOPIC = "corvale-ab12cd34";
  static constexpr const char* EMAIL = "owner@example.net";

  TempDir folder;
  FakeClock clock{1'700'000'000.0};
  std::unique_ptr<storage::Storage> store;
  config::Settings settings;

  ReportFixture() {
    store = std::make_unique<storage::Storage>(folder.path() / "corvale.db", storage::StorageOptions{}, clock);
    SampleWriter writer(folder.path() / "corvale.db");
    const std::int64_t session = writer.start_session(std::string(SERIAL), "a run", clock.wall() - 3600);
    writer.begin();
    for (int i = 0; i < 40; ++i) {
      writer.add(session, clock.wall() - 3600 + i * 10.0, std::string(SERIAL),
                 positioned(3.0 + i, 4.0 + i * 0.5, i < 30 ? 4 : 5,
                            {{"gga_quality", i < 30 ? 4 : 5},
                             {"fw_version", "3.9.2"},
                             {"head_fw", "1.4.0"},
                             {"head_sn", "HD99ZZ00112233"},
                             {"base_name", BASE_NAME},
                             {"abnormal_error_code", 17},
                             {"cpu_temp_c", 51.0}}));
    }
    writer.commit();
    settings.robots = {config::Robot{.host = ROBOT_HOST, .serial = SERIAL, .name = ROBOT_NAME}};
    settings.install_id = "0123456789abcdef0123456789abcdef";
    settings.ntfy_topic = TOPIC;
    settings.smtp_to = EMAIL;
    settings.smtp_username = EMAIL;
  }

  // What must not appear in a report built from this fixture.
  static std::vector<std::string> secrets() {
    return {SERIAL, ROBOT_NAME, ROBOT_HOST, BASE_NAME, TOPIC, EMAIL, "HD99ZZ00112233", "45.20", "-90.3"};
  }
};

}  // namespace corvale::testing
