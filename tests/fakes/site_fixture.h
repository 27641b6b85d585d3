// A request handler over a throw-away site: settings in a temporary folder, the null later
// services, a fake clock and a list of recorded serials the test sets. ask() runs one
// request through the real gates and route table and answers the reply, so route families
// are tested without sockets. Not thread-safe; one fixture per test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/settings/config_live.h"
#include "app/web/handler.h"
#include "app/web/services.h"
#include "app/web/site.h"
#include "app/web/web.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::testing {

struct AskOptions {
  web::Headers headers = {};
  std::string body = {};
  std::string remote_address = "192.168.1.50";
  bool secure = false;
};

class SiteFixture {
 public:
  explicit SiteFixture(config::Settings settings = {});

  // One request; the body, when given, is delivered in chunks of at most 64 KiB.
  web::Reply ask(std::string method, std::string target, AskOptions options = {});
  web::Reply get(std::string target, web::Headers headers = {}) { return ask("GET", std::move(target), {headers}); }
  web::Reply post(std::string target, std::string body = "{}", web::Headers headers = {}) {
    return ask("POST", std::move(target), {headers, std::move(body)});
  }
  // Times the last request's body reader was called.
  int body_reads() const { return body_reads_; }

  TempDir folder;
  FakeClock clock;
  config::LiveSettings settings;
  services::Services services = testing::idle_services();
  std::vector<std::string> serials;  // what the recording "holds"
  site::Site site;

 private:
  int body_reads_ = 0;
};

}  // namespace corvale::testing
