// The service's routes over a yard cloud in process, as the route tests of the map editor,
// the plans and the seasons drive them: the editor session signs in to the cloud, the
// recording is a store in a scratch folder, time is a fake clock, and each request is handed
// straight to the server.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/base/json_text.h"
#include "app/service/map_editing.h"
#include "tests/fakes/server_site.h"
#include "tests/fakes/yard_cloud.h"

namespace corvale::testing {

// The cloud and the editor session signed in to it: made before the server that holds the
// session and gone after it.
struct YardCloudSession {
  YardCloudSession(std::vector<std::string> serials, Json map)
      : cloud(std::move(serials), std::move(map)),
        session([this](const std::string& email, const std::string& password, const std::string& serial) {
          return cloud.editor(serial, system_clock(), email, password);
        }) {}

  YardCloud cloud;
  terrasculpt::Session session;
};

struct YardCloudSite : YardCloudSession, ServerSite {
  YardCloudSite(config::Settings initial, std::vector<std::string> serials, Json map = FakeYard::seeded_map())
      : YardCloudSession(std::move(serials), std::move(map)),
        ServerSite(std::move(initial), {.parts = [this](ServerSite& site) {
                     // The map-editing slot over this site's session, signed in with its settings.
                     site.services.map_editing = std::make_unique<map_editing::SessionMapEditing>(
                         session, [&site] { return site.settings.copy(); });
                     return fake_recorders(site);
                   }}) {}

  // The reply's JSON; anything but 200 fails the test.
  Json answer(const std::string& method, const std::string& target, const Json& body = nullptr) {
    const web::Reply reply = ask(method, target, body.is_null() ? "" : json_text::compact(body));
    EXPECT_EQ(reply.status, 200) << target;
    return json_text::parse(reply.body);
  }
  Json get(const std::string& target) { return answer("GET", target); }
  Json post(const std::string& target, const Json& body = Json::object()) { return answer("POST", target, body); }
};

}  // namespace corvale::testing
