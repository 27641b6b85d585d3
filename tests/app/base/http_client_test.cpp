/*
 * Runs the HTTP client against servers started by the test itself, so that requests, replies and
 * failures cross a real socket. A fixture test registers a route, sends a request through a client
 * that trusts the fixture's own certificate authority, and checks what the handler saw or what the
 * client gave back. Failures are compared by HttpError cause, and by message where the wording
 * matters. The url_encode test stands apart and needs no server.
 */
#include "app/base/http_client.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fakes/https_server.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::http_client {
namespace {

using testing::HttpReply;
using testing::HttpRequest;
using testing::HttpsServer;

class HttpClient : public ::testing::Test {
 protected:
  // Options come by value, so ca_file is set on a copy while the caller's other settings, such as
  // a body cap or user agent, carry through to the client.
  Client trusting(Options options = {}) {
    options.ca_file = ca.cert_file().string();
    return Client(options);
  }
  // Turns the expected exception into a value the tests can inspect. A send that succeeds gives
  // the cause "other", so a test that expects a specific cause still fails.
  static HttpError failure(Client& client, const Request& request) {
    try {
      client.send(request);
    } catch (const HttpError& e) {
      return e;
    }
    return HttpError(HttpError::Cause::other, "no failure");
  }
  Request get(const std::string& path) {
    Request request;
    request.url = server.base_url() + path;
    return request;
  }

  // The order of these members matters: the authority keeps its files in the folder and the server
  // is handed the authority, so each must be built before the next and destroyed after it.
  testing::TempDir folder;
  testing::TestCa ca{folder.path()};
  HttpsServer server{&ca};
};

TEST_F(HttpClient, SendsMethodQueryHeadersAndBodyAndReturnsAnyStatus) {
  HttpRequest seen;
  server.route("PUT", "/things", [&](const HttpRequest& request) {
    seen = request;
    HttpReply reply = HttpReply::json({{"ok", false}}, 409);
    reply.headers = {{"X-Answer", "42"}};
    return reply;
  });
  Client client = trusting();
  Request request;
  request.method = "PUT";
  request.url = server.base_url() + "/things";
  // The ampersand, spaces, slash and non-ASCII key need percent-encoding, or the server would not
  // read back the same two parameters.
  request.query = {{"name", "front lawn & more"}, {"ü", "1/2"}};
  request.headers = {{"X-Trace", "t1"}};
  request.json({{"height", 40}});
  Response response = client.send(request);
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), (Json{{"ok", false}}));
  // Header lookup ignores case, since the reply named it X-Answer.
  EXPECT_EQ(response.header("x-answer"), "42");
  EXPECT_EQ(response.header("missing"), std::nullopt);
  EXPECT_EQ(seen.param("name"), "front lawn & more");
  EXPECT_EQ(seen.param("ü"), "1/2");
  EXPECT_EQ(seen.header("X-Trace"), "t1");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("User-Agent"), "corvale");
  EXPECT_EQ(seen.body, R"({"height":40})");
}

TEST_F(HttpClient, TheUserAgentIsTheClientsUnlessTheRequestNamesOne) {
  std::vector<std::string> agents;
  server.route("GET", "/ua", [&](const HttpRequest& request) {
    agents.push_back(request.header("User-Agent"));
    return HttpReply::text("ok");
  });
  Options options;
  options.user_agent = "corvale-weather";
  Client client = trusting(options);
  client.get(server.base_url() + "/ua");
  // A User-Agent given with the call replaces the client's own for that request.
  client.get(server.base_url() + "/ua", {{"User-Agent", "corvale-notice"}});
  EXPECT_EQ(agents, (std::vector<std::string>{"corvale-weather", "corvale-notice"}));
}

TEST_F(HttpClient, TrustsOnlyTheGivenRootsAndSaysWhatFailed) {
  server.route("GET", "/", [](const HttpRequest&) { return HttpReply::text("hello"); });
  Client trusted = trusting();
  EXPECT_EQ(trusted.send(get("/")).body, "hello");

  // Without the fixture's ca_file this client has no reason to accept the test certificate, so the
  // failure must be reported as tls and not as a failed connection.
  Client system_roots;
  HttpError tls = failure(system_roots, get("/"));
  EXPECT_EQ(tls.cause(), HttpError::Cause::tls);
  EXPECT_NE(std::string(tls.what()).find("certificate"), std::string::npos) << tls.what();

  Request refused;
  // The port was just found free, so nothing should be listening and the connection is refused.
  refused.url = "https://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/";
  HttpError connect = failure(trusted, refused);
  EXPECT_EQ(connect.cause(), HttpError::Cause::connect);
  EXPECT_NE(std::string(connect.what()).find("Connection refused"), std::string::npos) << connect.what();
  // An elapsed time would differ from one attempt to the next and break the comparison of the two
  // messages below.
  EXPECT_EQ(std::string(connect.what()).find(" ms"), std::string::npos) << "no attempt's time: " << connect.what();
  EXPECT_STREQ(failure(trusted, refused).what(), connect.what()) << "the same failure reads the same";

  // A server without an authority is read by the same client that just refused the fixture's
  // certificate, so the trusted roots play no part here.
  HttpsServer plain(nullptr);
  plain.route("GET", "/", [](const HttpRequest&) { return HttpReply::text("plain"); });
  EXPECT_EQ(system_roots.get(plain.base_url() + "/").body, "plain");
}

TEST_F(HttpClient, AConnectionLostMidAnswerIsItsOwnCause) {
  server.route("POST", "/part", [](const HttpRequest&) { return HttpReply::dropped(); });
  Client client = trusting();
  Request request = get("/part");
  request.method = "POST";
  request.body = "payload";
  EXPECT_EQ(failure(client, request).cause(), HttpError::Cause::lost);
}

TEST_F(HttpClient, ARequestPastItsTimeLimitFails) {
  std::atomic<bool> done{false};
  server.route("GET", "/slow", [&](const HttpRequest&) {
    // Holds the reply until the test has its error, for two seconds at most, which is well past
    // the request's limit of 0.2 seconds.
    testing::eventually([&] { return done.load(); }, std::chrono::milliseconds(2000));
    return HttpReply::text("late");
  });
  Client client = trusting();
  Request request = get("/slow");
  request.timeout = 0.2;
  HttpError error = failure(client, request);
  // Set before the checks so that the handler stops waiting at once instead of using up its two
  // seconds.
  done = true;
  EXPECT_EQ(error.cause(), HttpError::Cause::timeout);
  EXPECT_NE(std::string(error.what()).find("timed out"), std::string::npos) << error.what();
}

TEST_F(HttpClient, ABodyOverTheCapFailsAndAStreamedBodyIsNotKept) {
  server.route("GET", "/big", [](const HttpRequest&) { return HttpReply::text(std::string(5000, 'x')); });
  Options options;
  options.max_body_bytes = 4096;
  Client capped = trusting(options);
  EXPECT_EQ(failure(capped, get("/big")).cause(), HttpError::Cause::too_large);

  Client client = trusting();
  std::string streamed;
  Request request = get("/big");
  request.on_body = [&](std::string_view chunk) { streamed.append(chunk); };
  Response response = client.send(request);
  EXPECT_EQ(streamed, std::string(5000, 'x'));
  // Chunks handed to on_body are not collected as well, so the body is empty although the request
  // succeeded.
  EXPECT_TRUE(response.body.empty());
}

TEST_F(HttpClient, ACallsOwnCapHoldsBelowTheClientsAndTheErrorNamesIt) {
  server.route("GET", "/big", [](const HttpRequest&) { return HttpReply::text(std::string(5000, 'x')); });
  Client client = trusting();
  Request request = get("/big");
  // The reply is 5000 bytes, so a cap of 4999 refuses it and the cap of 5000 below lets it
  // through: the limit is inclusive.
  request.max_body_bytes = 4999;
  HttpError error = failure(client, request);
  EXPECT_EQ(error.cause(), HttpError::Cause::too_large);
  EXPECT_NE(std::string(error.what()).find("4999 bytes"), std::string::npos) << error.what();
  request.max_body_bytes = 5000;
  EXPECT_EQ(client.send(request).body.size(), 5000u);

  // A call cannot raise the client's own cap.
  Options options;
  options.max_body_bytes = 4096;
  Client capped = trusting(options);
  request.max_body_bytes = 1u << 20;
  // The request asks for 1,048,576 bytes and the client allows 4096. The smaller cap wins and is
  // the one named, and the 5000-byte reply is over it.
  EXPECT_NE(std::string(failure(capped, request).what()).find("4096 bytes"), std::string::npos);
}

TEST_F(HttpClient, OneClientKeepsItsCookiesAndAnotherHasNone) {
  server.route("POST", "/session", [](const HttpRequest&) {
    HttpReply reply = HttpReply::text("in");
    reply.headers = {{"Set-Cookie", "session=abc; Path=/"}};
    return reply;
  });
  // Echoes the Cookie header, so the reply's body shows exactly what the client sent.
  server.route("GET", "/whoami", [](const HttpRequest& request) { return HttpReply::text(request.header("Cookie")); });
  Client client = trusting();
  client.post_json(server.base_url() + "/session", Json::object());
  EXPECT_EQ(client.get(server.base_url() + "/whoami").body, "session=abc");
  Client other = trusting();
  EXPECT_EQ(other.get(server.base_url() + "/whoami").body, "");
}

TEST_F(HttpClient, RequestsOfOneClientRunInParallel) {
  std::atomic<int> arrived{0};
  server.route("GET", "/meet", [&](const HttpRequest&) {
    ++arrived;
    // Each handler waits for the other request to arrive. If the client sent them one after the
    // other, the first would wait out its three seconds and answer "alone".
    bool met = testing::eventually([&] { return arrived.load() >= 2; }, std::chrono::milliseconds(3000));
    return HttpReply::text(met ? "met" : "alone");
  });
  Client client = trusting();
  std::string first, second;
  std::thread a([&] { first = client.send(get("/meet")).body; });
  std::thread b([&] { second = client.send(get("/meet")).body; });
  a.join();
  b.join();
  EXPECT_EQ(first, "met");
  EXPECT_EQ(second, "met");
}

TEST(UrlEncode, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(url_encode("a-z_0.9~"), "a-z_0.9~");
  // In UTF-8 é is two bytes, and each is escaped on its own, giving %C3%A9.
  EXPECT_EQ(url_encode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
}

}  // namespace
}  // namespace corvale::http_client
