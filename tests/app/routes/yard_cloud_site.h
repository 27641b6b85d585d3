// The service's routes over a yard cloud in process, as the route tests of the map editor,
// the plans and the seasons drive them: the editor session signs in to the cloud, the
// recording is a store in a scratch folder, time is a fake clock, and each request is handed
// straight to the server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/json_text.h"
#include "app/service/map_editing.h"
#include "app/service/server.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/yard_cloud.h"

namespace corvale::testing {

struct YardCloudSite {
  YardCloudSite(config::Settings initial, std::vector<std::string> serials, Json map = FakeYard::seeded_map())
      : cloud(std::move(serials), std::move(map)),
        settings(std::move(initial), folder.path() / "config.json"),
        store(folder.path() / "corvale.db"),
        session([this](const std::string& email, const std::string& password, const std::string& serial) {
          return cloud.editor(serial, system_clock(), email, password);
        }),
        server(settings, store, editing_on_the_session(), parts(), folder.path(), {}, clock) {}

  // The reply's JSON; anything but 200 fails the test.
  Json ask(const std::string& method, const std::string& target, const Json& body = nullptr) {
    web::Request request;
    request.method = method;
    request.target = target;
    request.remote_address = "127.0.0.1";
    if (!body.is_null()) {
      std::string text = json_text::compact(body);
      request.headers.add("Content-Length", std::to_string(text.size()));
      request.read_body = [text](const web::BodySink& sink) { return sink(text), true; };
    }
    const web::Reply reply = server.respond(request);
    EXPECT_EQ(reply.status, 200) << target;
    return json_text::parse(reply.body);
  }
  Json get(const std::string& target) { return ask("GET", target); }
  Json post(const std::string& target, const Json& body = Json::object()) { return ask("POST", target, body); }

  TempDir folder;
  FakeClock clock;
  YardCloud cloud;
  config::LiveSettings settings;
  storage::Storage store;
  services::Services services = testing::idle_services();
  terrasculpt::Session session;
  server::Server server;

 private:
  // The map-editing slot over this site's session, signed in with its settings.
  services::Services& editing_on_the_session() {
    services.map_editing =
        std::make_unique<map_editing::SessionMapEditing>(session, [this] { return settings.copy(); });
    return services;
  }
  server::Parts parts() {
    server::Parts parts;
    parts.make_recorder = [this](const config::Robot& robot) {
      return std::make_shared<FakeRecorder>(clock, std::optional<std::string>(robot.serial));
    };
    parts.account_robots = [](const std::string&, const std::string&) { return std::vector<std::string>{}; };
    return parts;
  }
};

}  // namespace corvale::testing
