// The public image services of the aerial photo on loopback, over HttpsServer (plain HTTP):
// the USGS image server's exportImage and catalogue query and Google's static map. Images are
// a real PNG of the side asked for (tiny and patterned, over the 1000 bytes a cache keeps); on
// demand an HTML error page or a canned catalogue. Every request is recorded. Safe from any
// thread.
#pragma once

#include <mutex>
#include <string>

#include "app/base/json.h"
#include "tests/fakes/https_server.h"

namespace corvale::testing {

// A valid RGB PNG of `width` × `height` pixels with a fixed noisy pattern.
std::string make_png(int width, int height);

class FakeImagery {
 public:
  FakeImagery();
  FakeImagery(const FakeImagery&) = delete;
  FakeImagery& operator=(const FakeImagery&) = delete;

  // "http://127.0.0.1:<port>", for both hosts.
  std::string base_url() const { return server_.base_url(); }
  HttpsServer& server() { return server_; }

  // Image requests answer an HTML error page (status 200, as the services do) while on.
  void answer_html(bool on);
  // The bytes every image request answers from now on (default: make_png(64, 64)).
  void set_image(std::string bytes);
  std::string image() const;
  // The catalogue's answer (default: no features).
  void set_catalogue(Json answer);

  std::size_t image_requests() const;

 private:
  HttpReply image_reply() const;

  HttpsServer server_{nullptr, "fake-imagery"};
  mutable std::mutex mutex_;
  bool html_ = false;
  std::string image_;
  Json catalogue_ = {{"features", Json::array()}};
};

}  // namespace corvale::testing
