/*
 * Drives a move of the recording to a hosted service through the HTTP routes, with a fake of that
 * service at the far end and its certificate signed by a test authority. A start request only sets
 * the move going; its progress and its outcome are read from the state route, so the tests poll
 * that route until the move settles. The retry wait runs on the fake clock, which lets a test hold
 * a move halfway. The last test renders the move page directly and checks how text and addresses
 * are escaped.
 */
#include "app/routes/move_routes.h"

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/html/move_page.h"
#include "app/settings/config_file.h"
#include "app/store/storage.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/fake_anywhere.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/site_fixture.h"
#include "tests/fakes/test_ca.h"
#include "tests/fakes/wait.h"

namespace corvale::move_routes {
namespace {

using testing::eventually;

// Scheduling is on at the start so that a handover has something to switch off. The name "Front"
// is what the state later lists for the robot handed over.
config::Settings yard() {
  config::Settings settings = testing::owner_settings({{.host = "10.0.0.7", .serial = "SN-A", .name = "Front"}});
  settings.scheduling_enabled = true;
  return settings;
}

struct MoveSite : testing::SiteFixture {
  MoveSite() : SiteFixture(yard()) {
    // Writes config.json before any move, so the file a test loads afterwards starts from these
    // settings.
    settings.save();
    // With the flush timer off, the samples reach the database through the explicit flush below
    // and not at some moment of the timer's choosing.
    store = std::make_unique<storage::Storage>(folder.path() / "corvale.db", storage::StorageOptions{.flush_timer = false},
                                               clock);
    std::int64_t session = store->start_session("cloud", std::string("SN-A"));
    // Thirty messages one second apart, from 100 to 71 seconds before now; the preview and the
    // fake service must both count 30.
    for (int i = 0; i < 30; ++i) store->add(testing::status_message(std::string("SN-A"), clock.wall() - 100 + i), session);
    store->flush();
    moveto::MoveOptions options;
    options.base_url = anywhere.base_url();
    options.ca_file = ca.cert_file().string();
    // The options keep a pointer to the site's clock, which as a base member outlives the routes
    // that use it.
    options.clock = &clock;
    routes = std::make_unique<MoveRoutes>(Context{*store, settings, options});
    routes->register_routes(site.routes);
  }
  Json get_json(const std::string& route) { return json_text::parse(get(route).body); }
  // Expects status 200 even where the answer is a refusal, because these routes report one in the
  // body under "error".
  Json post_json(const std::string& route, const Json& body) {
    const web::Reply reply = post(route, json_text::compact(body));
    EXPECT_EQ(reply.status, 200) << route;
    return json_text::parse(reply.body);
  }
  // A state that still reads "starting" does not count as settled, even if nothing is running. The
  // idle stage is not ruled out, so this is of use only after a start.
  bool settled() {
    const Json state = get_json("/api/move/state");
    return !state["running"].get<bool>() && state["stage"] != "starting";
  }

  // Declaration order is construction order: the authority needs the folder from the base, and the
  // fake service needs the authority.
  testing::TestCa ca{folder.path()};
  testing::FakeAnywhere anywhere{ca};
  std::unique_ptr<storage::Storage> store;
  std::unique_ptr<MoveRoutes> routes;  // last: a running move stops first
};

TEST(MoveRoutes, PreviewCountsWhatWouldMove) {
  MoveSite site;
  const Json preview = site.get_json("/api/move/preview");
  EXPECT_EQ(preview["counts"]["samples"], 30);
  EXPECT_EQ(preview["serials"], Json::array({"SN-A"}));
  EXPECT_EQ(preview["days"], 90);
  for (const char* key : {"summary", "programs"}) EXPECT_TRUE(preview.contains(key)) << key;
}

TEST(MoveRoutes, AMoveRunsToTheHandoverAndTheYardCanBeTakenBack) {
  MoveSite site;
  Json state = site.get_json("/api/move/state");
  EXPECT_EQ(state["stage"], "idle");
  EXPECT_EQ(state["handedOver"], false);
  EXPECT_EQ(state["handedOverAt"], 0.0);
  site.anywhere.drop_part(0, 1);  // the move waits on the test's clock before trying again
  EXPECT_EQ(site.post_json("/api/move/start", {{"code", "ABCD-EFGH"}}), (Json{{"started", true}}));
  // Once one sleeper is on the clock, the move is known to be in its retry wait. The second start
  // then surely meets a running move, and the advance below surely wakes it; without this wait
  // either could come too early.
  ASSERT_TRUE(site.clock.wait_for_sleepers(1));
  EXPECT_EQ(site.post_json("/api/move/start", {{"code", "ABCD-EFGH"}}), (Json{{"error", moveto::ALREADY_RUNNING}}));
  site.clock.advance(moveto::RETRY_WAIT_S);
  ASSERT_TRUE(eventually([&] { return site.settled(); }));
  state = site.get_json("/api/move/state");
  EXPECT_EQ(state["stage"], "done") << state;
  EXPECT_EQ(state["done"], true);
  EXPECT_EQ(state["handedOver"], true);
  EXPECT_EQ(state["handedOverSerials"], Json::array({"Front"}));
  // The dropped part was sent again, yet the service holds 30 samples, neither short nor doubled.
  EXPECT_EQ(site.anywhere.rows()["samples"], 30);
  EXPECT_FALSE(site.settings.copy().scheduling_enabled);

  // Taking the yard back clears the handover only. Scheduling was switched off by the move and
  // stays off in the saved file.
  EXPECT_EQ(site.post_json("/api/move/take-back", Json::object()), (Json{{"handed_over", false}}));
  state = site.get_json("/api/move/state");
  EXPECT_EQ(state["handedOver"], false);
  EXPECT_FALSE(config::load(site.folder.path() / "config.json").scheduling_enabled) << "nothing is switched back on";
}

// The code is sent as a number and not as text, and the start is still accepted. The refusal comes
// later, as a stage with an error text in the state.
TEST(MoveRoutes, AWrongCodeEndsRefusedWithoutAnErrorStatus) {
  MoveSite site;
  EXPECT_EQ(site.post_json("/api/move/start", {{"code", 1234}}), (Json{{"started", true}}));
  ASSERT_TRUE(eventually([&] { return site.settled(); }));
  const Json state = site.get_json("/api/move/state");
  EXPECT_EQ(state["stage"], "refused");
  EXPECT_FALSE(state["error"].get<std::string>().empty());
  EXPECT_EQ(state["handedOver"], false);
}

TEST(MovePage, RendersWholeWithTheAddressEscaped) {
  const std::string whole = move_page::render("1.0.12", "https://anywhere.example");
  // An opening "[[%" left in the page would be a template placeholder that nothing filled in.
  EXPECT_EQ(whole.find("[[%"), std::string::npos);
  EXPECT_NE(whole.find("<title>Move to Corvale Anywhere</title>"), std::string::npos);
  EXPECT_NE(whole.find("Corvale 1.0.12"), std::string::npos);
  // The address holds an ampersand, a quote and a closing script tag, and it is written both into
  // an attribute and into a script, which need different escaping. In the attribute, & becomes
  // &amp; and the quote becomes &quot;.
  const std::string page = move_page::render("1<2", "https://x.example/?a=1&b=\"</script>");
  EXPECT_NE(page.find("Corvale 1&lt;2"), std::string::npos);
  EXPECT_EQ(page.find("</script>\""), std::string::npos) << "the address cannot end the script";
  EXPECT_NE(page.find("href=\"https://x.example/?a=1&amp;b=&quot;&lt;/script&gt;\""), std::string::npos);
  EXPECT_NE(page.find("const ANYWHERE_IN_BUILD = false;"), std::string::npos) << "a placeholder is no hosted edition";
  // A loopback address with a port counts as a hosted edition, while the example address above
  // does not.
  EXPECT_NE(move_page::render("1", "http://127.0.0.1:8123").find("const ANYWHERE_IN_BUILD = true;"), std::string::npos);
}

}  // namespace
}  // namespace corvale::move_routes
