/*
 * Runs a Move end to end against a fake hosted edition, with a real store, a real settings file
 * and a fake clock. The fixture seeds the store and settings, make_move() builds the Move over
 * both, and a test scripts the fake where it needs to before calling start(). The move goes on in
 * the background, so tests poll state() until it settles, and they move the clock only once the
 * mover is asleep on it. They then compare the state, what the fake received, and the settings in
 * memory and on disk. The last test calls stand_down() and take_back() directly on a Settings
 * value.
 */
#include "app/backup/moveto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/base/json_text.h"
#include "app/settings/config_file.h"
#include "app/settings/config_views.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/fake_anywhere.h"
#include "tests/fakes/test_ca.h"
#include "tests/fakes/wait.h"

namespace corvale::moveto {
namespace {

using testing::eventually;
using testing::FakeAnywhere;

// Small parts, so a recording of a few hundred rows goes up in many of them.
constexpr std::size_t SMALL_PARTS = 4000;

// The two robots differ where the tests look. Only SN-A has its core enabled, so a stand-down
// reports SN-A alone, and SN-B has an empty name, so the handover has to list it by serial.
config::Settings yard_settings() {
  config::Settings settings;
  config::Robot front;
  front.host = "10.0.0.7";
  front.serial = "SN-A";
  front.name = "Front";
  config::Robot back = front;
  back.serial = "SN-B";
  back.name = "";
  settings.robots = {front, back};
  settings.scheduling_enabled = true;
  settings.schedule_programs = Json::array({{{"id", "p1"}}, {{"id", "p2"}}});
  settings.stripeway_cores = {{"SN-A", {{"enabled", true}}}, {"SN-B", {{"enabled", false}}}};
  return settings;
}

class MoveTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    live_ = std::make_unique<config::LiveSettings>(yard_settings(), settings_path());
    // Saved directly and not through the save hook, so saves_ stays 0 and the file holds the
    // settings as they were before any handover.
    live_->save();
    std::int64_t session = store_->start_session("cloud", std::string("SN-A"));
    // Odd i goes to SN-A and even i to SN-B, 150 each, one second apart from 1000 s to 701 s
    // before now, which is well inside the 90 days a preview covers.
    for (int i = 0; i < 300; ++i) {
      store_->add(testing::status_message(std::string(i % 2 ? "SN-A" : "SN-B"), clock_.wall() - 1000 + i, true),
                  session);
    }
    // This message counts twice in the totals: as the 301st reading and as one plan path.
    store_->add(testing::plan_message("SN-A", clock_.wall() - 10, testing::sample_route()), session);
    store_->save_map(Json{{"areas", Json::array()}}, std::string("SN-A"));
    store_->record_alert(std::string("SN-A"), "low", "Battery low", std::nullopt, "warning", clock_.wall() - 5);
    store_->flush();
  }

  std::filesystem::path settings_path() const { return dir_.path() / "config.json"; }

  // Replaces the fixture's Move, so a reference from an earlier call dangles after the next one.
  // An empty base_url means the fixture's own fake, given with a trailing slash that must not show
  // up doubled in the request paths.
  Move& make_move(std::string base_url = "") {
    MoveOptions options;
    options.base_url = base_url.empty() ? anywhere_.base_url() + "/" : base_url;
    options.clock = &clock_;
    options.ca_file = ca_.cert_file().string();
    options.part_bytes = SMALL_PARTS;
    // Each failing call uses up one of failing_saves_ and leaves the file alone; saves_ counts
    // only the calls that get past that. Both are atomic because the mover saves on its own thread
    // while a test reads them.
    options.save = [this] {
      if (failing_saves_ > 0) {
        --failing_saves_;
        throw FileError("the disk is full");
      }
      ++saves_;
      live_->save();
    };
    move_ = std::make_unique<Move>(*store_, *live_, std::move(options));
    return *move_;
  }

  std::string stage() const { return move_->state()["stage"]; }

  // Not running is not enough: a state still at "starting" counts as unsettled, so a poll made
  // right after start() cannot take it for the end.
  bool settled() const {
    Json state = move_->state();
    return !state["running"].get<bool>() && state["stage"] != "starting";
  }

  // Lets the wait after the `attempt`-th delivery of part `index` pass, checking that the
  // mover waits `seconds` in stage "waiting" and not less.
  void pass_wait(std::int64_t index, int attempt, double seconds) {
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    ASSERT_TRUE(eventually([&] { return anywhere_.deliveries(index) == attempt; }));
    // The mover must be asleep before time moves. A sleep begun after the advance would count its
    // deadline from the later time and outlast the wait.
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    EXPECT_EQ(stage(), "waiting");
    EXPECT_EQ(move_->state()["error"], "");
    clock_.advance(seconds - 0.01);
    // Real time, to give the mover's thread a chance to send too early. Without it the next check
    // could pass just because that thread had not run yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(anywhere_.deliveries(index), attempt) << "tried again before " << seconds << " s";
    clock_.advance(0.01);
  }

  // Declared before the fake, which is built from it.
  testing::TestCa ca_{dir_.path()};
  FakeAnywhere anywhere_{ca_};
  std::unique_ptr<storage::Storage> store_;
  std::unique_ptr<config::LiveSettings> live_;
  std::atomic<int> failing_saves_ = 0;
  std::atomic<int> saves_ = 0;
  // Declared last so that it is destroyed first, while the store, the settings and the counters
  // its save hook uses still exist.
  std::unique_ptr<Move> move_;
};

TEST_F(MoveTest, APartDroppedTwiceIsSentAgainAndTheMoveFinishes) {
  Move& move = make_move();
  Json preview = move.preview();
  EXPECT_EQ(preview["serials"], Json::array({"SN-A", "SN-B"}));
  EXPECT_EQ(preview["programs"], 2);
  EXPECT_EQ(preview["days"], 90);
  EXPECT_EQ(preview["summary"], "301 readings (the last 90 days), 1 yard map snapshots, 1 alerts");
  // Parts count from 0, so this is the second one. Its first two deliveries are lost and the third
  // gets through, after waits of 5 s and then 10 s.
  anywhere_.drop_part(1, 2);

  EXPECT_EQ(move.start("ABCD-EFGH"), Json({{"started", true}}));
  pass_wait(1, 1, 5.0);
  pass_wait(1, 2, 10.0);
  ASSERT_TRUE(eventually([&] { return settled(); }, std::chrono::seconds(20)));

  Json state = move.state();
  ASSERT_EQ(state["stage"], "done") << state;
  EXPECT_EQ(state["done"], true);
  EXPECT_EQ(state["error"], "");
  EXPECT_EQ(anywhere_.deliveries(1), 3);
  EXPECT_TRUE(anywhere_.finished());
  for (std::string_view table : movebundle::TABLES) {
    std::int64_t expected = preview["counts"][std::string(table)];
    // A table the fake got no rows for counts as 0, so it must also be 0 in the preview.
    EXPECT_EQ(anywhere_.rows().value(std::string(table), std::int64_t{0}), expected) << table;
  }
  EXPECT_EQ(state["rows"], anywhere_.rows());
  EXPECT_EQ(state["sent"], 301 + 1 + 1 + 1 + 1) << "samples, session, plan path, map, alert";
  // More than three parts shows that SMALL_PARTS really split the recording.
  EXPECT_GT(anywhere_.committed().size(), 3u);
  EXPECT_EQ(state["parts"], anywhere_.committed().size());
  EXPECT_EQ(state["stood_down"], Json({{"scheduling", true}, {"stripeway_cores", {"SN-A"}}}));
  EXPECT_EQ(state["applied"], Json({{"robots", {"SN-A", "SN-B"}}}));
  EXPECT_EQ(state["finished_at"], clock_.wall());
  EXPECT_EQ(anywhere_.manifest()["counts"], preview["counts"]);

  const auto requests = anywhere_.server().requests();
  // Without a request the loop below would check nothing and still pass.
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) EXPECT_EQ(request.header("User-Agent"), "corvale-move");
  config::Settings saved = config::load(settings_path());
  EXPECT_TRUE(handed_over(saved));
  EXPECT_EQ(saved.anywhere_handover_serials, Json::array({"SN-A", "SN-B"}));
  EXPECT_FALSE(saved.scheduling_enabled);
  EXPECT_FALSE(saved.stripeway("SN-A").raw_enabled());
  EXPECT_EQ(saved.schedule_programs.size(), 2u) << "programs stay";
}

TEST_F(MoveTest, AResumedMoveSkipsThePartsAlreadyCommitted) {
  // The fake answers the start with part 3 as the next one, so parts 0 to 2 must never be sent and
  // the first request seen carries number 3.
  anywhere_.resume_at(3);
  anywhere_.set_before({{"SN-B", 0.0}});
  Move& move = make_move();
  move.start("ABCD-EFGH");
  ASSERT_TRUE(eventually([&] { return settled(); }, std::chrono::seconds(20)));
  ASSERT_EQ(stage(), "done") << move.state();
  std::vector<testing::HttpRequest> parts;
  for (const auto& request : anywhere_.server().requests()) {
    if (request.path == "/move/part") parts.push_back(request);
  }
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.front().header("X-Move-Part"), "3");
  EXPECT_EQ(parts.front().header("X-Move-Token"), FakeAnywhere::TOKEN);
  EXPECT_EQ(anywhere_.committed().front(), 3);
}

TEST_F(MoveTest, APartThatNeverGetsThroughEndsTheMoveAfterFourAttempts) {
  // Ten drops are more than the mover's attempts, so no delivery of part 0 gets through.
  anywhere_.drop_part(0, 10);
  Move& move = make_move();
  move.start("ABCD-EFGH");
  // The wait grows with the attempt: 5, 10 and 15 s. Three waits lie between four deliveries, and
  // after the fourth the move fails without another wait.
  for (int attempt = 1; attempt <= RETRIES; ++attempt) pass_wait(0, attempt, RETRY_WAIT_S * attempt);
  ASSERT_TRUE(eventually([&] { return settled(); }));
  Json state = move.state();
  EXPECT_EQ(state["stage"], "failed");
  EXPECT_EQ(state["error"], std::string(UNREACHABLE));
  EXPECT_EQ(anywhere_.deliveries(0), 4);
  EXPECT_FALSE(handed_over(live_->copy())) << "nothing stands down without a confirmed finish";
  EXPECT_TRUE(live_->copy().scheduling_enabled);
}

// No case moves the clock, so each answer must end the move at once; a part answered with 500 is
// not retried as a dropped one is. An answer with an error text passes that text on, one without
// names the status, and a start answered 200 with only next_part is still refused. An answer that
// is not JSON ends as "failed", not "refused".
TEST_F(MoveTest, RefusalsEndTheMoveWithTheHostedEditionsWords) {
  struct Case {
    std::function<void(FakeAnywhere&)> script;
    std::string code;
    std::string stage;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](FakeAnywhere& f) { f.refuse_start(403, R"({"error": "That code has expired."})"); }, "ABCD-EFGH", "refused",
       "That code has expired."},
      {[](FakeAnywhere& f) { f.refuse_parts(500, ""); }, "ABCD-EFGH", "refused", "Corvale Anywhere answered 500."},
      {[](FakeAnywhere& f) { f.refuse_start(200, R"({"next_part": 0})"); }, "ABCD-EFGH", "refused",
       std::string(NOT_ACCEPTED)},
      {[](FakeAnywhere&) {}, "WRONG-CODE", "refused", "That code is not valid. Get a new one in Corvale Anywhere."},
      {[](FakeAnywhere& f) { f.refuse_start(200, "not json"); }, "ABCD-EFGH", "failed", "The move stopped: "},
  };
  for (const Case& c : cases) {
    testing::FakeAnywhere anywhere(ca_);
    c.script(anywhere);
    Move& move = make_move(anywhere.base_url());
    move.start(c.code);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    Json state = move.state();
    EXPECT_EQ(state["stage"], c.stage) << c.error;
    // Compared as a start only, because the text after "The move stopped: " depends on the
    // parser's message.
    EXPECT_TRUE(state["error"].get<std::string>().starts_with(c.error)) << state["error"] << " for " << c.error;
    EXPECT_FALSE(handed_over(live_->copy()));
  }
}

TEST_F(MoveTest, AnUnreachableHostedEditionFailsWithTheConnectionMessage) {
  // Starting and stopping a server gives an address where nothing listens any more. The clock
  // stays still, so the failed start must not wait for a retry.
  testing::HttpsServer closed(&ca_);
  std::string gone = closed.base_url();
  closed.stop();
  Move& move = make_move(gone);
  move.start("ABCD-EFGH");
  ASSERT_TRUE(eventually([&] { return settled(); }));
  EXPECT_EQ(move.state()["stage"], "failed");
  EXPECT_EQ(move.state()["error"], std::string(UNREACHABLE));
}

TEST_F(MoveTest, AHostedEditionStillAPlaceholderIsNeverAsked) {
  Move& move = make_move("https://anywhere.corvale.example");
  const Json before = move.state();
  // The refusal comes back from start() itself, so there is nothing to wait for.
  EXPECT_EQ(move.start("ABCD-EFGH"), Json({{"error", NOT_IN_THIS_BUILD}}));
  EXPECT_EQ(move.state(), before) << "no move starts";
  EXPECT_EQ(move.state()["running"], false);
}

TEST_F(MoveTest, StartWhileAMoveRunsChangesNothing) {
  // One dropped delivery parks the mover in its retry wait. The state then stands still and can be
  // compared before and after the second start().
  anywhere_.drop_part(0, 1);
  Move& move = make_move();
  move.start("ABCD-EFGH");
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  Json before = move.state();
  EXPECT_EQ(move.start("OTHER-CODE"), Json({{"error", ALREADY_RUNNING}}));
  EXPECT_EQ(move.state(), before);
  clock_.advance(RETRY_WAIT_S);
  ASSERT_TRUE(eventually([&] { return settled(); }, std::chrono::seconds(20)));
  EXPECT_EQ(stage(), "done");
}

TEST_F(MoveTest, TakeBackClearsTheHandoverAndSwitchesNothingBackOn) {
  Move& move = make_move();
  move.start("ABCD-EFGH");
  ASSERT_TRUE(eventually([&] { return settled(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(handed_over(live_->copy()));
  // The first robot is listed by its name and the second by its serial, since its name is empty.
  // The time equals the clock's present one because nothing advanced it during the move.
  EXPECT_EQ(handover(live_->copy()),
            Json({{"handedOver", true}, {"handedOverAt", clock_.wall()}, {"handedOverSerials", {"Front", "SN-B"}}}));

  // The settings are read back from the file, so this also shows that take_back() saves.
  EXPECT_EQ(move.take_back(), Json({{"handed_over", false}}));
  config::Settings saved = config::load(settings_path());
  EXPECT_FALSE(handed_over(saved));
  EXPECT_EQ(saved.anywhere_handover_serials, Json::array());
  EXPECT_FALSE(saved.scheduling_enabled);
  EXPECT_FALSE(saved.stripeway("SN-A").raw_enabled());
}

TEST_F(MoveTest, AStandDownThatCannotBeSavedHoldsAndIsSavedLater) {
  // The save at the stand-down fails and so does the first retry; the third call succeeds.
  failing_saves_ = 2;
  Move& move = make_move();
  move.start("ABCD-EFGH");
  ASSERT_TRUE(eventually([&] { return move.state()["done"] == true; }, std::chrono::seconds(20)));
  Json state = move.state();
  EXPECT_EQ(state["stage"], "done");
  EXPECT_TRUE(state["save_error"].get<std::string>().find("could not be saved (the disk is full)") != std::string::npos)
      << state["save_error"];
  EXPECT_TRUE(handed_over(live_->copy())) << "the hosted edition runs the yard: the stand-down holds in memory";
  EXPECT_FALSE(live_->copy().scheduling_enabled);
  EXPECT_FALSE(handed_over(config::load(settings_path())));

  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(SAVE_RETRY_S);  // the second save fails too
  ASSERT_TRUE(eventually([&] { return failing_saves_ == 0; }));
  // Waits for the mover to be asleep again after the second failure; an advance made earlier would
  // not count towards its next wait.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(saves_, 0);
  clock_.advance(SAVE_RETRY_S);
  ASSERT_TRUE(eventually([&] { return move.state()["save_error"] == ""; }));
  EXPECT_EQ(saves_, 1);
  config::Settings saved = config::load(settings_path());
  EXPECT_TRUE(handed_over(saved));
  EXPECT_FALSE(saved.scheduling_enabled);
}

TEST(StandDown, SwitchesOffWhatRunsHereAndMarksTheHandover) {
  config::Settings settings = yard_settings();
  settings.stripeway_cores["SN-C"] = {{"enabled", true}, {"heading", 30.0}};
  // The empty serial is left out of the handover list. SN-C is no configured robot, yet its core
  // is on and is switched off too.
  StandDown result = stand_down(settings, {"SN-A", "", "SN-C"}, 1234.5);
  EXPECT_EQ(result.to_json(), Json({{"scheduling", true}, {"stripeway_cores", {"SN-A", "SN-C"}}}));
  EXPECT_EQ(settings.anywhere_handover_at, 1234.5);
  EXPECT_EQ(settings.anywhere_handover_serials, Json::array({"SN-A", "SN-C"}));
  EXPECT_EQ(settings.stripeway("SN-C").get("heading"), 30.0) << "other mowing-direction values stay";
  EXPECT_TRUE(handed_over(settings));
  // The result tells only what this call switched off. Everything is off already, so it reports
  // false and an empty list.
  EXPECT_EQ(stand_down(settings, {}, 2000.0).to_json(),
            Json({{"scheduling", false}, {"stripeway_cores", Json::array()}}));
  take_back(settings);
  EXPECT_FALSE(handed_over(settings));
}

}  // namespace
}  // namespace corvale::moveto
