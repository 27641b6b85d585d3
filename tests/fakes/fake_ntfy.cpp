/*
 * The request log of the server is the only store: posts() filters it on each call, and a reply
 * reads its status when it is built, so answer() also affects posts already on their way.
 */
#include "tests/fakes/fake_ntfy.h"

namespace corvale::testing {

FakeNtfy::FakeNtfy(const TestCa* ca, std::string topic) : topic_(std::move(topic)), server_(ca, "fake-ntfy") {
  server_.route("POST", "/" + topic_, [this](const HttpRequest&) { return published(); });
}

HttpReply FakeNtfy::published() const {
  return HttpReply::json(Json{{"id", "fake"}, {"event", "message"}}, status_.load());
}

void FakeNtfy::accept_any_topic() {
  // A GET, to the topic too, has nothing to read here.
  server_.fallback([this](const HttpRequest& request) {
    if (request.method != "POST") return HttpReply::json({{"error", "not found"}}, 404);
    return published();
  });
}

std::vector<HttpRequest> FakeNtfy::posts() const {
  std::vector<HttpRequest> posts;
  for (const auto& request : server_.requests()) {
    if (request.method == "POST") posts.push_back(request);
  }
  return posts;
}

}  // namespace corvale::testing
