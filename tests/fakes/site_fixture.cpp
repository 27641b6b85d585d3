/*
 * Runs each request straight through a fresh handler over one long-lived site, so the settings and
 * serials carry over from one ask() to the next.
 */
#include "tests/fakes/site_fixture.h"

#include <algorithm>

namespace corvale::testing {

// The lambda reads serials at each call, so a test may change the list after construction.
SiteFixture::SiteFixture(config::Settings initial)
    : settings(std::move(initial), folder.path() / "config.json"),
      site(
          settings, services, [this] { return serials; }, folder.path(), {}, clock) {
  site.web_port.store(8477);
}

web::Reply SiteFixture::ask(std::string method, std::string target, AskOptions options) {
  web::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = std::move(options.headers);
  request.remote_address = options.remote_address;
  request.secure = options.secure;
  body_reads_ = 0;
  if (!options.body.empty()) {
    if (!request.headers.has("Content-Length"))
      request.headers.add("Content-Length", std::to_string(options.body.size()));
    request.read_body = [this, body = std::move(options.body)](const web::BodySink& sink) {
      ++body_reads_;
      // A body of 100000 bytes arrives as 65536 and then 34464; a sink that returns false ends
      // delivery early.
      for (std::size_t at = 0; at < body.size(); at += 65536) {
        if (!sink(std::string_view(body).substr(at, 65536))) return true;
      }
      return true;
    };
  }
  handler::Handler handler(site, request);
  return handler.respond();
}

}  // namespace corvale::testing
