/*
 * Sends requests through Handler against a SiteFixture and checks which answer comes back: the
 * route's own, a gate's page or status, or an error. The small echo routes name themselves in the
 * body, so a test can tell a request that passed the gates from one answered earlier. Settings are
 * given when the fixture is built, routes are added next, and only then are requests sent. Later
 * tests change the fixture's clock, serial list, settings or certificates between requests to see
 * what Handler picks up. Two helpers, for building settings and naming outcomes, carry the gate
 * tests, and one test runs Handler behind a real listener.
 */
#include "app/web/handler.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/gzip.h"
#include "app/base/json_text.h"
#include "app/host/tls.h"
#include "app/web/http_server.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/raw_client.h"
#include "tests/fakes/site_fixture.h"

namespace corvale::handler {
namespace {

using testing::SiteFixture;

// Every branch answers which route it was, so a test sees that the gates let it through.
// The wall and open routes declare their access as their families do.
void add_echo_routes(routes::Table& table) {
  // Each route text is captured by value as a std::string, because the returned handler is called
  // long after this function has ended.
  auto echo = [](std::string route) { return [route](Handler& h) { h.send(200, "route:" + route, "text/plain"); }; };
  for (const char* route : {"/", "/setup", "/api/status", "/api/alerts", "/login", "/apple-touch-icon.png", "/m"}) {
    table.get(route, echo(route));
  }
  table.get("/wall", echo("/wall"), routes::Access::wall);
  table.get("/api/wall", echo("/api/wall"), routes::Access::wall);
  table.get("/api/ha", echo("/api/ha"), routes::Access::open);
  for (const char* route : {"/setup", "/api/alerts", "/login", "/api/agreement/accept", "/logout"}) {
    table.post(route, echo(route));
  }
  table.post("/api/alerts/ack", echo("/api/alerts/ack"), routes::JSON_BODY_CAP, routes::Access::wall);
  table.post_prefix("/api/ha/", echo("/api/ha/"), routes::JSON_BODY_CAP, routes::Access::open);
}

// What a request came back as: "route", "agreement" (page), "signin" (page) or the status.
std::string outcome(const web::Reply& reply) {
  // The agreement and sign-in pages also come back with status 200, so the status alone cannot
  // tell them from a route's answer and the body has to decide. A 200 with none of the three texts
  // shows up as "200" and matches no expected value.
  if (reply.status == 200 && reply.body.starts_with("route:")) return "route";
  if (reply.status == 200 && reply.body.find("please read and accept the License Agreement") != std::string::npos)
    return "agreement";
  if (reply.status == 200 && reply.body.find("Sign in to continue.") != std::string::npos) return "signin";
  return std::to_string(reply.status);
}

// The two flags are independent, so all four combinations can be built. Wall login is left at its
// default, under which the table below expects wall routes to answer without a session.
config::Settings with(bool accepted, bool login) {
  config::Settings settings;
  settings.licence_accepted = accepted;
  settings.require_login = login;
  if (login) settings.admin_password = "00$00";  // any stored hash switches the login on
  return settings;
}

// Runs every combination of agreement and login against a page, an API route, the login route and
// a wall route, by GET and by POST. The agreement gate comes first: with both gates closed, GET
// /setup gives the agreement page, not the sign-in page. A closed gate answers a page GET with a
// page, but a POST with a status, 403 for the agreement and 401 for the login.
TEST(HandlerGates, Table) {
  struct Case {
    bool accepted;
    bool login;
    const char* method;
    const char* target;
    const char* expected;
  };
  // Pages, API, open and wall routes; no session cookie anywhere.
  const Case cases[] = {
      {false, false, "GET", "/setup", "agreement"}, {false, false, "GET", "/api/status", "route"},
      {false, false, "GET", "/login", "agreement"}, {false, false, "GET", "/wall", "agreement"},
      {false, true, "GET", "/setup", "agreement"},  {false, true, "GET", "/api/status", "401"},
      {false, true, "GET", "/login", "agreement"},  {false, true, "GET", "/wall", "agreement"},
      {true, false, "GET", "/setup", "route"},      {true, false, "GET", "/api/status", "route"},
      {true, false, "GET", "/login", "route"},      {true, false, "GET", "/wall", "route"},
      {true, true, "GET", "/setup", "signin"},      {true, true, "GET", "/api/status", "401"},
      {true, true, "GET", "/login", "route"},       {true, true, "GET", "/wall", "route"},
      {false, false, "POST", "/setup", "403"},      {false, false, "POST", "/api/alerts", "route"},
      {false, false, "POST", "/login", "route"},    {false, false, "POST", "/api/alerts/ack", "route"},
      {false, true, "POST", "/setup", "403"},       {false, true, "POST", "/api/alerts", "401"},
      {false, true, "POST", "/login", "route"},     {false, true, "POST", "/api/alerts/ack", "route"},
      {true, false, "POST", "/setup", "route"},     {true, false, "POST", "/api/alerts", "route"},
      {true, false, "POST", "/login", "route"},     {true, false, "POST", "/api/alerts/ack", "route"},
      {true, true, "POST", "/setup", "401"},        {true, true, "POST", "/api/alerts", "401"},
      {true, true, "POST", "/login", "route"},      {true, true, "POST", "/api/alerts/ack", "route"},
  };
  for (const Case& c : cases) {
    // Each case gets a fixture of its own, so no session, setting or route carries over from the
    // case before.
    SiteFixture site(with(c.accepted, c.login));
    add_echo_routes(site.site.routes);
    const auto reply = site.ask(c.method, c.target);
    EXPECT_EQ(outcome(reply), c.expected)
        << c.method << " " << c.target << " accepted=" << c.accepted << " login=" << c.login;
    // The JSON bodies are compared byte for byte, including the space after each colon, since
    // scripts read them in place of a page.
    if (outcome(reply) == "401") {
      EXPECT_EQ(reply.body, R"({"error": "sign in"})");
    }
    if (outcome(reply) == "403") {
      EXPECT_EQ(reply.body, R"({"ok": false, "error": "the license agreement must be accepted first"})");
    }
  }
}

// Covers paths that stay reachable while the agreement is still open, and the agreement page's
// address once it has been accepted.
TEST(HandlerGates, AgreementOpenRoutesAndRedirect) {
  SiteFixture site(with(false, false));
  add_echo_routes(site.site.routes);
  EXPECT_EQ(outcome(site.get("/apple-touch-icon.png")), "route");
  // A closed gate would answer with the agreement page and status 200. The 404 therefore proves
  // that the request got past the gate and merely found no route.
  EXPECT_EQ(site.get("/favicon.ico").status, 404) << "open, but nothing answers it";
  // The agreement is already accepted here and the test adds no routes, so the redirect to / does
  // not come from an echo route.
  SiteFixture accepted(with(true, false));
  const auto reply = accepted.get("/agreement");
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.headers.value("Location"), "/");
  EXPECT_EQ(reply.body, "");
}

// Both the login and the wall login are on, so a wall route needs either a session cookie or the
// token in its query. Open routes still answer without either.
TEST(HandlerGates, SessionsAndWallTokens) {
  config::Settings settings = with(true, true);
  settings.wall_requires_login = true;
  settings.wall_token = "wall-secret";
  SiteFixture site(settings);
  add_echo_routes(site.site.routes);
  // The token comes from the site's own session store, so it is one the gate will recognise. The
  // cookie header puts another pair in front of it, which shows that the session is looked up by
  // cookie name and not by position.
  const std::string token = site.site.sessions.issue();
  const web::Headers cookie{{"Cookie", "theme=x; corvale_control=" + token}};
  EXPECT_EQ(outcome(site.get("/setup", cookie)), "route");
  EXPECT_EQ(outcome(site.ask("POST", "/api/alerts", {cookie, "{}"})), "route");
  EXPECT_EQ(outcome(site.get("/setup", {{"Cookie", "corvale_control=forged"}})), "signin");
  EXPECT_EQ(outcome(site.get("/api/ha")), "route");
  EXPECT_EQ(outcome(site.ask("POST", "/api/ha/anything", {{}, "{}"})), "route") << "a prefix declares its access";
  // A 404 and not a 401: the open access declared through the POST prefix also lets a GET pass the
  // login gate, after which no GET handler is found.
  EXPECT_EQ(site.get("/api/ha/anything").status, 404) << "the access holds for every method; no GET branch";
  EXPECT_EQ(outcome(site.get("/wall")), "signin");
  EXPECT_EQ(outcome(site.get("/wall?token=wall-secret")), "route");
  // The token differs only in the case of its last letter, so the comparison has to be exact.
  EXPECT_EQ(outcome(site.get("/wall?token=wall-secreT")), "signin");
  // An empty token counts as no token. Being an API route, it answers 401 where /wall shows the
  // sign-in page.
  EXPECT_EQ(outcome(site.get("/api/wall?token=")), "401");
}

// Trailing slashes and the query are dropped before the lookup, so /api/status/ and
// /api/status?x=1 both find /api/status. Letter case is kept: /API/status is neither that route
// nor an API path, which is why its 404 is an HTML page.
TEST(HandlerGates, RouteTextAndUnknownRoutes) {
  SiteFixture site(with(true, false));
  add_echo_routes(site.site.routes);
  EXPECT_EQ(site.get("/api/status/").body, "route:/api/status");
  EXPECT_EQ(site.get("///").body, "route:/");
  EXPECT_EQ(site.get("/api/status?x=1").body, "route:/api/status");
  const auto missing = site.get("/API/status");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("Not found"), std::string::npos);
  EXPECT_EQ(missing.content_type, "text/html; charset=utf-8") << "not an /api/ route";
  EXPECT_EQ(site.post("/").status, 404) << "a POST to / has the empty route";
  // A script asking an /api/ route that does not exist reads JSON, as from every other.
  for (const char* method : {"GET", "POST"}) {
    const auto unknown = site.ask(method, "/api/nothing/here");
    EXPECT_EQ(unknown.status, 404) << method;
    EXPECT_EQ(unknown.content_type, "application/json") << method;
    EXPECT_EQ(unknown.body, R"({"ok": false, "error": "Not found"})") << method;
  }
}

TEST(HandlerGates, PrimeRequestsDoNotCountAsViews) {
  SiteFixture site(with(true, true));
  // Moves the clock on before the first request, so that a recorded view would differ from the
  // initial 0.0.
  site.clock.advance(100);
  // The header marks a request that no person made, and last_view must stay untouched. The same
  // request without the header stamps the current monotonic time, even though it carries no
  // session cookie.
  site.get("/setup", {{"X-Corvale-Prime", "1"}});
  EXPECT_EQ(site.site.last_view.load(), 0.0);
  site.get("/setup");
  EXPECT_EQ(site.site.last_view.load(), site.clock.monotonic());
}

TEST(HandlerGates, CrossSitePostsAreRefused) {
  SiteFixture site(with(true, false));
  add_echo_routes(site.site.routes);
  struct Case {
    const char* origin;
    const char* host;
    bool secure;
    const char* fetch_site;  // the Sec-Fetch-Site the browser sent
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "localhost:8477", false, nullptr, "route"},
      {"http://localhost:8477", "localhost:8477", false, nullptr, "route"},
      {"http://LOCALHOST:8477", "localhost:8477", false, nullptr, "route"},
      {"http://localhost", "localhost:80", false, nullptr, "route"},
      {"https://localhost:8478", "localhost:8478", true, nullptr, "route"},
      {"http://evil.example", "localhost:8477", false, nullptr, "403"},
      {"http://localhost:9999", "localhost:8477", false, nullptr, "403"},
      {"null", "localhost:8477", false, nullptr, "403"},
      // The browser's own word counts, with or without an Origin.
      {nullptr, "localhost:8477", false, "cross-site", "403"},
      {nullptr, "localhost:8477", false, "Cross-Site", "403"},
      {"http://localhost:8477", "localhost:8477", false, "cross-site", "403"},
      {"http://localhost:8477", "localhost:8477", false, "same-origin", "route"},
      {nullptr, "localhost:8477", false, "none", "route"},
  };
  for (const Case& c : cases) {
    web::Headers headers{{"Host", c.host}};
    // A null entry means that the header is left out, which is a different case from the literal
    // text "null" that a browser can send as Origin.
    if (c.origin) headers.add("Origin", c.origin);
    if (c.fetch_site) headers.add("Sec-Fetch-Site", c.fetch_site);
    const auto reply = site.ask("POST", "/api/alerts", {headers, "{}", "10.0.0.2", c.secure});
    EXPECT_EQ(outcome(reply), c.expected)
        << (c.origin ? c.origin : "(none)") << " " << (c.fetch_site ? c.fetch_site : "");
  }
  // /login is open to visitors without a session, yet it gets the same origin check as every other
  // POST tried here.
  EXPECT_EQ(outcome(site.ask("POST", "/login", {{{"Host", "localhost"}, {"Origin", "http://evil.example"}}, "{}"})),
            "403");
  EXPECT_EQ(outcome(site.ask("GET", "/api/status", {{{"Host", "localhost"}, {"Sec-Fetch-Site", "cross-site"}}})),
            "route")
      << "only requests that change something are refused";
}

// A page of another site whose name resolves to this machine (DNS rebinding) sends its own
// name as the Host, with a matching Origin: it is refused before any gate or route.
TEST(HandlerGates, ForeignHostNamesAreRefusedWithTheAddressToUse) {
  // The name is given in upper case while the case below asks for it in lower case, so the match
  // must ignore case.
  struct BoxCerts final : testing::IdleCertificates {
    std::string box_fqdn(std::string_view) override { return "ABC123.box.example"; }
  };
  SiteFixture site(with(true, false));
  site.services.certificates = std::make_unique<BoxCerts>();
  add_echo_routes(site.site.routes);
  const std::string machine = tls::host_name();
  // With an empty machine name, the two cases built from it would turn into ":8477" and
  // ".local:8477" and say nothing about the machine's own name.
  ASSERT_FALSE(machine.empty());
  struct Case {
    std::string host;
    bool answered;
  };
  // The refused entries include near misses. "localhost.evil.example" and "127.0.0.1.evil.example"
  // start with an accepted name or address but are different names, and a malformed port makes the
  // whole header unreadable, even after localhost.
  const std::vector<Case> cases = {
      {"", true},  // no Host at all
      {"127.0.0.1:8477", true},
      {"192.168.1.20", true},
      {"[::1]:8477", true},
      {"[fe80::1]", true},
      {"localhost:8477", true},
      {"LocalHost.", true},
      {machine + ":8477", true},
      {machine + ".local:8477", true},
      {"abc123.box.example:8478", true},
      {"evil.example:8477", false},
      {"evil.example", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"[evil.example]:8477", false},
      {"localhost:8477:1", false},
      {"localhost:port", false},
      {"::1", false},  // an IPv6 literal comes in brackets
  };
  for (const Case& c : cases) {
    web::Headers headers;
    // An empty entry sends no Host header at all, rather than a header with an empty value.
    if (!c.host.empty()) headers.add("Host", c.host);
    const auto got = site.ask("GET", "/api/status", {headers});
    EXPECT_EQ(outcome(got), c.answered ? "route" : "403") << c.host;
  }

  web::Request request;
  request.method = "POST";
  request.target = "/api/alerts";
  request.headers = {{"Host", "evil.example:8477"}, {"Origin", "http://evil.example:8477"}};
  request.remote_address = "192.168.1.50";
  request.local_address = "192.168.1.20";
  request.local_port = 8477;
  request.read_body = [](const web::BodySink& sink) { return sink("{}"); };
  const auto refused = Handler(site.site, request).respond();
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
  // The name is quoted without its port, and the answer is plain text even though the target is an
  // API route.
  EXPECT_EQ(refused.body,
            "Corvale answers only at this computer's own addresses, and \"evil.example\" is not one of them, so the "
            "request was refused. Open http://192.168.1.20:8477/ instead.");

  site.clock.advance(60);
  // Cleared by hand so that the next check sees only what the refused request does, and not what
  // earlier requests left behind.
  site.site.last_view.store(0.0);
  site.get("/", {{"Host", "evil.example"}});
  EXPECT_EQ(site.site.last_view.load(), 0.0) << "a refused request is no page view";
  site.get("/", {{"Host", "localhost"}});
  EXPECT_EQ(site.site.last_view.load(), site.clock.monotonic());
}

// The serial is chosen in steps: a known robot in the query, then a known one in the cookie, then
// the serial option, then the first recorded serial. With SN-A and "SN B" recorded, robot=GHOST is
// skipped and the cookie's SN%20B is decoded to "SN B".
TEST(HandlerScoping, RobotQueryCookieOptionAndFallback) {
  SiteFixture site(with(true, false));
  site.serials = {"SN-A", "SN B"};
  site.site.routes.get("/", [](Handler& h) {
    h.send(200, h.scoped_serial().value_or("none"), "text/plain", h.remember_robot_header());
  });
  auto reply = site.get("/?robot=SN-A");
  EXPECT_EQ(reply.body, "SN-A");
  EXPECT_EQ(reply.headers.value("Set-Cookie"), "corvale-core=SN-A; Path=/; Max-Age=31536000; SameSite=Lax");
  reply = site.get("/?robot=GHOST", {{"Cookie", "corvale-core=SN%20B"}});
  EXPECT_EQ(reply.body, "SN B") << "an unknown robot falls back to the cookie";
  EXPECT_FALSE(reply.headers.has("Set-Cookie")) << "only an explicit valid pick is remembered";
  EXPECT_EQ(site.get("/", {{"Cookie", "corvale-core=GHOST; corvale-core=SN-A"}}).body, "SN-A")
      << "the first cookie decides; an unknown one falls through to the first recorded serial";
  // SN-OPT is not among the recorded serials, so the option is used without being checked against
  // the list.
  site.site.options.serial = "SN-OPT";
  EXPECT_EQ(site.get("/").body, "SN-OPT");
  site.site.options.serial.reset();
  EXPECT_EQ(site.get("/").body, "SN-A");
}

TEST(HandlerScoping, KnownRobotsAreReadOnceAFewSeconds) {
  SiteFixture site(with(true, false));
  site.serials = {"SN-A"};
  site.site.routes.get("/", [](Handler& h) { h.send(200, h.scoped_serial().value_or("none"), "text/plain"); });
  // All twenty requests fall at the same moment of the fake clock, so the first one fills the
  // cache and the other nineteen must reuse it.
  for (int i = 0; i < 20; ++i) site.get("/?robot=SN-A");
  EXPECT_EQ(site.site.known_robots.reads(), 1);
  site.serials = {"SN-B"};
  // SN-B is already recorded, but the cached list does not hold it yet. The pick counts as unknown
  // and falls through to the first cached serial, SN-A.
  EXPECT_EQ(site.get("/?robot=SN-B").body, "SN-A") << "still cached";
  // Advancing by exactly the time to live is enough to make the list stale, so the limit itself
  // already counts as expired.
  site.clock.advance(site::KNOWN_ROBOTS_TTL_S);
  EXPECT_EQ(site.get("/?robot=SN-B").body, "SN-B");
  EXPECT_EQ(site.site.known_robots.reads(), 2);
}

// Two promises make the overlap certain instead of likely: one reports that the refresher is
// inside the reader, the other keeps it there until the main thread has made its checks.
TEST(HandlerScoping, AStaleListIsRefreshedByOneCallerWhileTheOthersKeepTheOldOne) {
  SiteFixture site(with(true, false));
  std::vector<std::string> next = {"SN-A"};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool hold = false;
  site::KnownRobots robots(
      [&]() {
        // The first read must not block, so hold is still false then. While it is true, only one
        // read may come in, because setting the same promise twice throws.
        if (hold) {
          entered.set_value();
          released.wait();
        }
        return next;
      },
      site.clock);
  EXPECT_EQ(robots.get(), std::vector<std::string>{"SN-A"});
  site.clock.advance(site::KNOWN_ROBOTS_TTL_S);
  // The new list and the flag are written before the thread starts, so the refresher sees them
  // without a lock.
  next = {"SN-A", "SN-B"};
  hold = true;
  std::thread refresher([&] { EXPECT_EQ(robots.get(), (std::vector<std::string>{"SN-A", "SN-B"})); });
  entered.get_future().wait();
  // This call must not wait for the running read. The read ends only after release is set two
  // lines further on, so waiting here would hang the test.
  EXPECT_EQ(robots.get(), std::vector<std::string>{"SN-A"}) << "answered at once from the old list";
  // Already 2 while the second read is still held up: the count covers reads that have begun, not
  // only finished ones.
  EXPECT_EQ(robots.reads(), 2);
  release.set_value();
  refresher.join();
  // Changed only after the join, when no other thread can be reading the flag.
  hold = false;
  EXPECT_EQ(robots.get(), (std::vector<std::string>{"SN-A", "SN-B"}));
  EXPECT_EQ(robots.reads(), 2);
}

// Checks that forget() also covers a read already under way. The first get() still returns the
// SN-OLD it read, but must not store it, so the second get() reads again and finds SN-NEW, which
// makes two reads.
TEST(HandlerScoping, AListReadBeforeAForgetIsNotKept) {
  SiteFixture site(with(true, false));
  // The reader has to call forget() on the very object it is passed to, which does not exist yet
  // when the lambda is written. The pointer is filled in before the first get() runs the reader.
  site::KnownRobots* robots = nullptr;
  std::vector<std::string> next = {"SN-OLD"};
  bool forget_while_reading = true;
  site::KnownRobots known(
      [&]() {
        std::vector<std::string> read = next;
        if (forget_while_reading) {
          forget_while_reading = false;
          next = {"SN-NEW"};
          // Called from inside the reader, on the same thread as get(). The reader must therefore
          // run without a lock that forget() also takes, or the test would hang here.
          robots->forget();  // a restore lands while the old recording is being listed
        }
        return read;
      },
      site.clock);
  robots = &known;
  EXPECT_EQ(known.get(), std::vector<std::string>{"SN-OLD"});
  EXPECT_EQ(known.get(), std::vector<std::string>{"SN-NEW"});
  EXPECT_EQ(known.reads(), 2);
}

// An exception from the reader does not reach the caller, who gets an empty list. Nothing is
// stored, so each of the two calls tries the reader again.
TEST(HandlerScoping, FailingListFallsBackToNothing) {
  SiteFixture site(with(true, false));
  site::KnownRobots failing([]() -> std::vector<std::string> { throw std::runtime_error("disk gone"); }, site.clock);
  EXPECT_TRUE(failing.get().empty());
  EXPECT_TRUE(failing.get().empty());
  EXPECT_EQ(failing.reads(), 2) << "a failure is not cached";
}

TEST(HandlerPhone, RedirectAndLink) {
  SiteFixture site(with(true, false));
  site.site.routes.get("/", [](Handler& h) {
    // True means that the redirect has already been sent, so the route must stop here and not send
    // a second answer.
    if (h.send_phone_view_if_wanted()) return;
    h.send(200, "<html><body>map</body></html>", "text/html");
  });
  const web::Headers phone{{"User-Agent", "Mozilla/5.0 (iPhone) Mobile Safari"}};
  auto reply = site.get("/", phone);
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.headers.value("Location"), "/m");
  // The redirect also drops the cookie that asks for the full page, by giving it an age of zero.
  // Otherwise an old choice would go on overriding the phone view.
  EXPECT_EQ(reply.headers.value("Set-Cookie"), "cv_full=; Path=/; Max-Age=0; SameSite=Lax");
  reply = site.get("/?full=1", phone);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("Switch to the mobile version"), std::string::npos);
  // The link must sit inside the page, before the closing body tag, and not be appended after the
  // document.
  EXPECT_LT(reply.body.find("Switch to the mobile version"), reply.body.find("</body>"));
  web::Headers wants_full = phone;
  wants_full.add("Cookie", "cv_full=1");
  EXPECT_EQ(site.get("/", wants_full).status, 200);
  EXPECT_EQ(site.get("/?full=0", wants_full).status, 303) << "full=0 outranks the cookie";
  reply = site.get("/", {{"User-Agent", "Mozilla/5.0 (Macintosh)"}});
  EXPECT_EQ(reply.body, "<html><body>map</body></html>") << "a desktop never sees the link";
  // With the phone view switched off, the same phone header gets the full page and no redirect.
  site.settings.change([](config::Settings& s) { s.phone_view = false; });
  EXPECT_EQ(site.get("/", phone).status, 200);
}

// Compression depends on three things: the client accepts gzip, the body is large enough and the
// type is worth compressing. 1023 bytes stay plain and 2000 are compressed, but not without
// Accept-Encoding and not as image/png.
TEST(HandlerSend, CompressionAndFixedHeaders) {
  SiteFixture site(with(true, false));
  site.site.routes.get("/api/size", [](Handler& h) {
    const auto n = std::stoul(h.query("n").value_or("0"));
    h.send(200, std::string(n, 'a'), h.query("type").value_or("application/json"), {{"X-Extra", "1"}});
  });
  const web::Headers gzip{{"Accept-Encoding", "gzip, deflate"}};
  auto reply = site.get("/api/size?n=1023", gzip);
  EXPECT_FALSE(reply.headers.has("Content-Encoding"));
  EXPECT_EQ(reply.body.size(), 1023u);
  reply = site.get("/api/size?n=2000", gzip);
  EXPECT_EQ(reply.headers.value("Content-Encoding"), "gzip");
  EXPECT_EQ(gzip::decompress(reply.body, 10000), std::string(2000, 'a'));
  reply = site.get("/api/size?n=2000");
  EXPECT_FALSE(reply.headers.has("Content-Encoding"));
  reply = site.get("/api/size?n=2000&type=image/png", gzip);
  EXPECT_FALSE(reply.headers.has("Content-Encoding"));
  // The fixed headers come first and the route's extra one last. Vary is present although this
  // reply was not compressed, because a cache must know that the answer can differ by
  // Accept-Encoding.
  std::vector<std::string> names;
  for (const auto& [name, value] : reply.headers.pairs()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Cache-Control", "Vary", "X-Extra"}));
  EXPECT_EQ(reply.headers.value("Cache-Control"), "no-store");
  EXPECT_EQ(reply.headers.value("Vary"), "Accept-Encoding");
}

// Output is pure ASCII. U+00E9 becomes one escape, while U+1F600 lies beyond 16 bits and needs the
// surrogate pair d83d and de00. The double 1.0 keeps its fraction, so it does not turn into an
// integer.
TEST(HandlerSend, JsonBytes) {
  EXPECT_EQ(json_bytes({{"a", 1}, {"b", {1.0, "\xc3\xa9\xf0\x9f\x98\x80"}}}),
            R"({"a": 1, "b": [1.0, "\u00e9\ud83d\ude00"]})");
}

// The bar that points to the HTTPS address appears only when a trusted certificate and a name for
// it exist, the setting allows it, and the visitor is not already using that name. The name is
// compared without regard to case, and the wall page never gets the bar here.
TEST(HandlerSend, SecureNudgeOnlyWithATrustedName) {
  struct TrustedCerts final : testing::IdleCertificates {
    bool has_trusted_cert(const std::filesystem::path&) override { return true; }
    std::string box_fqdn(std::string_view) override { return "abc123.box.example"; }
  };
  SiteFixture site(with(true, false));
  site.services.certificates = std::make_unique<TrustedCerts>();
  site.site.routes.get(std::vector<std::string>{"/", "/wall"},
                       [](Handler& h) { h.send(200, "<body>x</body>", "text/html"); });
  auto reply = site.get("/", {{"Host", "192.168.1.9:8477"}});
  EXPECT_NE(reply.body.find("cv-secure-bar"), std::string::npos);
  EXPECT_NE(reply.body.find("\"https://abc123.box.example:8478\""), std::string::npos);
  // The page itself must still begin at position 0, so the bar may only be added after it.
  EXPECT_EQ(reply.body.find("<body>x"), 0u);
  EXPECT_EQ(site.get("/", {{"Host", "ABC123.box.example:8477"}}).body, "<body>x</body>") << "already on the name";
  EXPECT_EQ(site.get("/wall", {{"Host", "192.168.1.9"}}).body, "<body>x</body>");
  site.settings.change([](config::Settings& s) { s.trusted_https = false; });
  EXPECT_EQ(site.get("/", {{"Host", "192.168.1.9"}}).body, "<body>x</body>");
}

TEST(HandlerBody, ReadOnceAndForgiving) {
  SiteFixture site(with(true, false));
  site.site.routes.post("/api/echo", [](Handler& h) {
    // Comparing the two addresses shows that body() parses once and hands out a reference to the
    // same stored value. The read count of 1 below confirms it, as a request body can be consumed
    // only once.
    const Json& first = h.body();
    const Json& second = h.body();
    h.send_json(200, {{"same", &first == &second}, {"body", first}});
  });
  auto reply = site.post("/api/echo", R"({"x": [1, 2]})");
  EXPECT_EQ(reply.body, R"({"same": true, "body": {"x": [1, 2]}})");
  EXPECT_EQ(site.body_reads(), 1);
  // Broken JSON, valid JSON that is not an object, and invalid UTF-8 all become an empty object,
  // so a route can look up keys without checking the type first.
  for (const char* broken : {"{not json", "[1, 2]", "42", "\xff\xfe{}"}) {
    EXPECT_EQ(site.post("/api/echo", broken).body, R"({"same": true, "body": {}})") << broken;
  }
  EXPECT_EQ(site.ask("POST", "/api/echo").body, R"({"same": true, "body": {}})");
}

// Unlike broken text, which turns into an empty object, these bodies are well formed but exceed
// what the parser accepts. 1e999 is far above the largest double, about 1.8e308, and 60000 nested
// arrays are far beyond 512 levels. The caller is told the reason instead of having its values
// silently dropped.
TEST(HandlerBody, JsonBeyondTheParserLimitsGivesA400WithTheReason) {
  SiteFixture site(with(true, false));
  bool answered = false;
  site.site.routes.post("/api/echo", [&answered](Handler& h) {
    const Json& body = h.body();
    // Reached only when body() returns. A body over the limits leaves the route at the line above,
    // and the 400 is made outside it.
    answered = true;
    h.send_json(200, body);
  });
  const struct {
    std::string body;
    std::string reason;
  } cases[] = {
      {R"({"folder": 1e999})", "a number beyond the range of a double: 1e999"},
      {R"({"v": [17540E03415]})", "a number beyond the range of a double: 17540E03415"},
      {R"({"x": )" + std::string(60000, '[') + std::string(60000, ']') + "}", "JSON nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    answered = false;
    const auto reply = site.post("/api/echo", c.body);
    EXPECT_EQ(reply.status, 400) << c.reason;
    EXPECT_EQ(json_text::parse(reply.body),
              Json({{"ok", false}, {"error", "The request could not be read: " + c.reason + "."}}));
    EXPECT_FALSE(answered) << "the route never ran on a body it could not read";
  }
}

// A body that ended before its Content-Length (or its last chunk) is refused before any route
// acts on part of it: a JSON route that catches every failure of its own, the sign-in form,
// which reads the raw text, and an upload streamed through its route all answer 400 with how
// much came, also when the reader does not say it ended short.
TEST(HandlerBody, ABodyThatEndedShortIsRefusedAndNoRouteActsOnIt) {
  SiteFixture site(with(true, false));
  std::string acted;
  // The catch would turn a failed read into a 200 with ok false. The expected 400 shows that the
  // refusal does not rely on the route letting an error pass.
  site.site.routes.post("/api/json", [&acted](Handler& h) {
    try {
      acted = h.body().dump();
      h.send_json(200, {{"ok", true}});
    } catch (const std::exception& e) {
      h.send_json(200, {{"ok", false}, {"error", e.what()}});
    }
  });
  site.site.routes.post("/api/form", [&acted](Handler& h) {
    std::string text;
    h.read_raw(routes::JSON_BODY_CAP, [&text](std::string_view chunk) {
      text.append(chunk);
      return true;
    });
    acted = text;
    h.send_json(200, {{"ok", true}});
  });
  site.site.routes.post(
      "/api/upload",
      [&acted](Handler& h) {
        // Chunks are collected locally and copied to acted only after read_raw() returns, so
        // receiving part of the upload does not yet count as acting on it.
        std::string kept;
        h.read_raw(4 * 1024 * 1024, [&kept](std::string_view chunk) {
          kept.append(chunk);
          return true;
        });
        acted = kept;
        h.send_json(200, {{"ok", true}});
      },
      4 * 1024 * 1024);
  const std::string sent = R"({"ntfyTopic": "half-sent-body"})";
  struct Case {
    const char* route;
    std::optional<std::size_t> length;  // absent: chunked
    bool reader_says_so;
    std::string error;
  };
  const std::string of_1000 = "the request body ended after " + std::to_string(sent.size()) + " of 1000 bytes";
  // The text sent is 31 bytes long, so a declared length of 1000 gives "31 of 1000 bytes". A
  // chunked body declares no total, so its message can name only what came.
  const Case cases[] = {
      {"/api/json", 1000, true, of_1000},
      {"/api/json", 1000, false, of_1000},
      {"/api/form", 1000, true, of_1000},
      {"/api/upload", 1000, true, of_1000},
      {"/api/json", std::nullopt, true,
       "the request body ended after " + std::to_string(sent.size()) + " bytes, before its last chunk"},
      {"/api/upload", std::nullopt, true,
       "the request body ended after " + std::to_string(sent.size()) + " bytes, before its last chunk"},
  };
  for (const Case& c : cases) {
    acted.clear();
    web::Request request;
    request.method = "POST";
    request.target = c.route;
    if (c.length) {
      request.headers.add("Content-Length", std::to_string(*c.length));
    } else {
      request.headers.add("Transfer-Encoding", "chunked");
    }
    const bool says_so = c.reader_says_so;
    // The reader returns false to say that the body ended short. When it returns true all the
    // same, the shortfall can still be found by counting 31 bytes against the declared 1000.
    // Chunked cases have no such number to compare with, so there the reader always reports it.
    request.read_body = [&sent, says_so](const web::BodySink& sink) {
      sink(sent);
      return !says_so;
    };
    Handler handler(site.site, request);
    const web::Reply reply = handler.respond();
    EXPECT_EQ(reply.status, 400) << c.route << " " << c.error;
    EXPECT_EQ(reply.body, json_bytes({{"ok", false}, {"error", c.error}})) << c.route;
    EXPECT_EQ(acted, "") << c.route << " acted on part of a body";
  }
}

// Through a real listener: a client that half-closes after part of its body, and one that
// stalls past the read limit, get the 400 as their answer.
TEST(HandlerBody, ABodyThatNeverArrivesWholeIsAnsweredThroughTheListener) {
  SiteFixture site(with(true, false));
  bool acted = false;
  site.site.routes.post("/api/echo", [&acted](Handler& h) {
    h.body();
    acted = true;
    h.send_json(200, {{"ok", true}});
  });
  http_server::ListenerOptions options;
  options.bind = "127.0.0.1";
  // Kept to one second because the second client never finishes its body, and the test has to wait
  // this limit out.
  options.read_timeout_s = 1;
  http_server::Listener listener(options, [&site](web::Request& request) {
    Handler handler(site.site, request);
    return handler.respond();
  });
  // Bound before the serving thread starts, so that port() is settled when the clients ask for it.
  listener.bind();
  std::thread serving([&listener] { listener.serve(); });
  const struct {
    std::string sent;
    int length;
    bool half_close;
  } cases[] = {{R"({"ntfyTopic": "half"})", 1000, true}, {"{\"", 100, false}};
  for (const auto& c : cases) {
    testing::RawClient client(listener.port());
    client.send_text("POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(c.length) +
                     "\r\n\r\n" + c.sent);
    // The first client closes its sending side after 21 of 1000 bytes and can still read the
    // answer. The second sends 2 of 100 bytes and keeps the connection open, so only the read
    // limit ends its request.
    if (c.half_close) client.half_close();
    const std::string answer = client.read_all();
    EXPECT_EQ(testing::status_line(answer), "HTTP/1.1 400 Bad Request") << c.sent;
    const std::string error = "the request body ended after " + std::to_string(c.sent.size()) + " of " +
                              std::to_string(c.length) + " bytes";
    EXPECT_NE(answer.find(error), std::string::npos) << answer;
  }
  EXPECT_FALSE(acted);
  // stop() has to come before join(), since the thread is still inside serve(). The thread must be
  // joined before it is destroyed, or the program terminates.
  listener.stop();
  serving.join();
}

TEST(HandlerBody, CapsGiveA413) {
  SiteFixture site(with(true, false));
  site.site.routes.post("/api/echo", [](Handler& h) { h.send_json(200, h.body()); });
  site.site.routes.post(
      "/api/upload",
      [](Handler& h) {
        std::size_t got = 0;
        h.read_raw(4 * 1024 * 1024, [&got](std::string_view chunk) {
          got += chunk.size();
          return true;
        });
        h.send_json(200, {{"bytes", got}});
      },
      4 * 1024 * 1024);
  // The wrapping adds 9 bytes to the cap, so the body is just over the JSON limit but well under
  // the upload route's own 4 MiB.
  const std::string big = "{\"x\": \"" + std::string(routes::JSON_BODY_CAP, 'a') + "\"}";
  auto reply = site.post("/api/echo", big);
  EXPECT_EQ(reply.status, 413);
  EXPECT_NE(reply.body.find("too large"), std::string::npos);
  EXPECT_EQ(site.post("/api/nowhere", big).status, 413) << "refused before the route is looked for";
  EXPECT_EQ(site.post("/api/upload", big).body, "{\"bytes\": " + std::to_string(big.size()) + "}");
  // A body that hides its size is cut at the cap while it is read.
  reply = site.ask("POST", "/api/echo", {{{"Content-Length", "10"}}, big});
  EXPECT_EQ(reply.status, 413);
}

}  // namespace
}  // namespace corvale::handler

namespace corvale::handler {
namespace {

// Checks how the query's days become a time window and how the site's options flow into the view
// arguments. Missing bounds are sent as null, so the test can tell them from a real time of 0.
TEST(HandlerViews, WindowAndViewArguments) {
  testing::SiteFixture site(with(true, false));
  site.site.options.cell_size = 0.5;
  site.site.options.serial = "SN-OPT";
  site.site.routes.get("/api/window", [](Handler& h) {
    const Window window = h.window();
    const auto view = h.site().args_for(h.scoped_serial(), window.since, window.until);
    h.send_json(200, {{"since", window.since ? Json(*window.since) : Json(nullptr)},
                      {"until", window.until ? Json(*window.until) : Json(nullptr)},
                      {"raw", window.raw},
                      {"serial", view.serial.value_or("")},
                      {"cell", view.cell_size}});
  });
  Json answer = json_text::parse(site.get("/api/window?from=2023-11-14&to=2023-11-14&range=junk").body);
  // The same day given as from and to covers that whole day: until is 86400 seconds after since,
  // the start of the next day. The raw values are kept as they came, so the unusable range "junk"
  // is still there and the missing fromtime is null.
  EXPECT_EQ(answer["since"], 1699920000.0);
  EXPECT_EQ(answer["until"], 1700006400.0);
  EXPECT_EQ(answer["raw"]["range"], "junk");
  EXPECT_TRUE(answer["raw"]["fromtime"].is_null());
  EXPECT_EQ(answer["serial"], "SN-OPT");
  EXPECT_EQ(answer["cell"], 0.5);
  answer = json_text::parse(site.get("/api/window?from=not-a-day").body);
  EXPECT_TRUE(answer["since"].is_null()) << "an unreadable day counts as absent";
}

}  // namespace
}  // namespace corvale::handler
