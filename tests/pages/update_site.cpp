// The service for the Software card's browser tests: `serve` on a fresh data folder (argv[1])
// on a free loopback port, as a Debian-package install whose release checks read the channel
// manifests of the fake vendor on loopback (nothing reaches the vendor's own release service).
// Prints "READY <port>" once it answers, then serves until its standard input closes. Lines on
// standard input change the stable channel, each answered "DONE": "offer <version>" (a release
// with a package for this machine), "unreadable" (the manifest answers 500).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/base/json_text.h"
#include "app/base/version.h"
#include "app/host/host_services.h"
#include "app/host/updates.h"
#include "app/service/serve.h"
#include "app/service/updates_service.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/fake_vendor.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/serve_program.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/test_ca.h"

namespace {

using namespace corvale;
using testing::FakeVendor;

constexpr const char* MANIFEST = "latest.json";

void offer(FakeVendor& vendor, const std::string& version) {
  const Json entry = {{"url", vendor.url(std::string(FakeVendor::DOWNLOADS) + "corvale.deb")},
                      {"sha256", std::string(64, '0')},
                      {"signature", "00"}};
  const Json manifest = {{"version", version},
                         {"url", "https://corvale.example/corvale-setup.exe"},
                         {"notes_url", "https://corvale.example/changelog"},
                         {"linux", {{updates::deb_arch(), entry}}}};
  vendor.publish(std::string(FakeVendor::RELEASES) + MANIFEST, testing::HttpReply::json(manifest));
}

// The manifest's file name of a release address, without its query.
std::string file_of(const std::string& url) {
  std::string file = url.substr(url.rfind('/') + 1);
  return file.substr(0, file.find('?'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: update_site <data folder>\n";
    return 2;
  }
  const std::filesystem::path data = argv[1];
  setenv("CORVALE_DATA_DIR", argv[1], 1);
  // Run by hand too, it asks nothing of the vendor's real services.
  setenv("CORVALE_TEST_RUN", "1", 0);
  std::ofstream(data / "config.json") << json_text::compact(
      Json{{"licence_accepted", true},
           {"intro_acknowledged", true},
           {"auto_start", false},
           {"enable_https", false},
           {"trusted_https", false}});
  testing::TempDir certificates;
  testing::TestCa ca(certificates.path());
  FakeVendor vendor(ca);
  offer(vendor, std::string(VERSION));
  const std::string ca_file = ca.cert_file().string();

  site::ServeOptions options;
  options.port = testing::free_loopback_port();
  options.bind = "127.0.0.1";
  std::ostringstream out;
  std::ostringstream err;
  serve::Environment env{out, err, system_clock(), host::host_services()};
  env.parts = [](config::LiveSettings&, storage::Storage&) {
    server::Parts parts;
    parts.make_recorder = [](const config::Robot& robot) {
      return std::make_shared<testing::FakeRecorder>(system_clock(), robot.serial);
    };
    parts.account_robots = [](const std::string&, const std::string&) { return std::vector<std::string>{}; };
    return parts;
  };
  env.services = [&vendor, ca_file] {
    auto services = serve::build_services([] { return config::Settings{}; });
    updates::CheckerOptions checker;
    checker.install = {.platform = config::Platform::Linux, .self_contained = true};
    checker.fetch = [&vendor, ca_file](const std::string& url) {
      return updates::fetch(vendor.url(std::string(FakeVendor::RELEASES) + file_of(url)), {.ca_file = ca_file});
    };
    services->updates = std::make_unique<updates_service::UpdatesService>(system_clock(), ca_file, checker);
    // serve makes no maintenance of its own for given services: an idle one, so no unattended
    // update runs beside the card's.
    services->maintenance = std::make_unique<corvale::testing::IdleMaintenance>();
    return services;
  };
  env.on_ready = [&](server::Server&) { std::cout << "READY " << *options.port << std::endl; };
  const int status = testing::serve_with_script(options, env, [&vendor](const std::string& line) {
    if (line.rfind("offer ", 0) == 0) {
      offer(vendor, line.substr(6));
    } else if (line == "unreadable") {
      vendor.publish(std::string(FakeVendor::RELEASES) + MANIFEST, testing::HttpReply::text("busy", 500));
    } else {
      return std::string("FAILED unknown line");
    }
    return std::string("DONE");
  });
  std::cerr << err.str();
  return status;
}
