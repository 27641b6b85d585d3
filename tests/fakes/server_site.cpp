/*
 * Assembles a server on fake parts and turns a test's arguments into a request answered directly
 * on the calling thread. The recorders keep a reference to the site's clock, so the site must
 * outlive them.
 */
#include "tests/fakes/server_site.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tests/fakes/fake_recorder.h"

namespace corvale::testing {

server::Parts fake_recorders(ServerSite& site) {
  server::Parts parts;
  parts.make_recorder = [&clock = site.clock](const config::Robot& robot) {
    return std::make_shared<FakeRecorder>(
        clock, robot.serial.empty() ? std::nullopt : std::optional<std::string>(robot.serial));
  };
  parts.account_robots = [](const std::string&, const std::string&) { return std::vector<std::string>{}; };
  return parts;
}

// Members initialise in declaration order, so options.parts runs while server is still unbuilt and
// must not touch it. The cast gives both branches the type Clock&.
ServerSite::ServerSite(config::Settings initial, ServerSiteOptions options)
    : settings(std::move(initial), folder.path() / "config.json"),
      store(folder.path() / "corvale.db", options.storage.value_or(storage::StorageOptions{}),
            options.storage ? static_cast<Clock&>(clock) : system_clock()),
      server(settings, store, services, options.parts(*this), folder.path(), std::move(options.serve), clock),
      remote_address_(std::move(options.remote_address)) {}

web::Reply ServerSite::ask(std::string method, std::string target, std::string body, web::Headers headers) {
  web::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = std::move(headers);
  request.remote_address = remote_address_;
  if (!body.empty()) {
    // A Content-Length from the caller stays, even if it differs from the body's size. The size is
    // read here, before the body moves into the reader below.
    if (!request.headers.has("Content-Length")) request.headers.add("Content-Length", std::to_string(body.size()));
    request.read_body = [body = std::move(body)](const web::BodySink& sink) { return sink(body), true; };
  }
  return server.respond(request);
}

}  // namespace corvale::testing
