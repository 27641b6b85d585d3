/*
 * Checks which messages the idle throttle keeps, by passing payloads through field extraction with
 * explicit timestamps, so no clock is involved. The throttle remembers earlier messages, so
 * successive feeds in one test continue a single stream and their times must carry on from each
 * other. The stored times or their number are then compared with what the interval, the motion
 * grace and the watched values allow. The global allocation operators are replaced for the whole
 * program so that one test can count the allocations of its own thread.
 */
#include "app/recording/throttle.h"

#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

#include <gtest/gtest.h>

// Counts heap allocations made on this thread while a test asks, to hold the throttle to
// its promise of no allocation per message. Left out of sanitizer builds, whose own
// operator new checks every pairing of new and delete in this program.
#if !defined(__SANITIZE_ADDRESS__)
#define COUNTS_ALLOCATIONS 1
namespace {
// Per thread, so allocations by other threads neither disturb the count nor race on it.
thread_local bool counting_allocations = false;
thread_local int allocations = 0;

void* counted_allocation(std::size_t size) noexcept {
  if (counting_allocations) ++allocations;
  // malloc(0) may return null, which the callers would take for a failure, so an empty request
  // still asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// The replacements pair new with free on purpose; GCC, seeing both inlined, calls that a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (void* memory = counted_allocation(size)) return memory;
  throw std::bad_alloc();
}
// Goes through the single-object form, which counts the request once and throws on failure.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
// Every new form here draws on malloc, so every delete form has to end in free; the sized and
// nothrow variants ignore their extra argument.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#endif

namespace corvale::throttle {
namespace {

using Payload = std::function<Json(double ts)>;

// The thinning reads a payload's extracted columns, as the recorder hands them over.
bool store_of(IdleThrottle& throttle, std::string_view kind, double ts, const Json& payload) {
  return throttle.should_store(kind, ts, fields::extract_row(payload));
}

// The row is a temporary that ends with this call, so the snapshot must stand without it.
Snapshot snapshot_of_payload(const Json& payload) { return snapshot_of(fields::extract_row(payload)); }

// Zero speeds and a fixed odometer give no sign of motion, which leaves the error code as the one
// value a test can change.
Json parked_status(int error_code = 0) {
  return Json{{"StateMSG", {{"working_state", 0}, {"error_code", error_code}}},
              {"WheelSpeedMSG", {{"left", 0}, {"right", 0}, {"dist_left", 12.5}, {"dist_right", 12.5}}}};
}

// The right wheel stays at zero in speed and distance, so any motion comes from the left speed or
// the left odometer.
Json working_status(double left_speed, double odometer = 12.5) {
  return Json{{"StateMSG", {{"working_state", 1}, {"on_going_planning", 1}}},
              {"WheelSpeedMSG", {{"left", left_speed}, {"right", 0}, {"dist_left", odometer}, {"dist_right", 0}}}};
}

const Payload parked = [](double) { return parked_status(); };

// Feeds messages of `kind` every `step` seconds in [from, to) and gives the stored times.
std::vector<double> feed(IdleThrottle& throttle, std::string_view kind, double from, double to, double step,
                         const Payload& payload) {
  std::vector<double> stored;
  for (int i = 0; from + i * step < to; ++i) {
    // Computed from the index rather than summed, so rounding errors do not build up. The end is
    // exclusive, so the next feed can start at `to` without repeating a timestamp.
    double ts = from + i * step;
    if (store_of(throttle, kind, ts, payload(ts))) stored.push_back(ts);
  }
  return stored;
}

// ---- the snapshot ----

TEST(Snapshot, LaterSectionsOverwriteNamesAndPathsStayDistinct) {
  // The same name stands in four places. The plain key ends as 3, from BatteryMSG, which overrides
  // both the top level's 1 and StateMSG's 2; the 9 in abnormal_msg is reachable only by its full
  // path.
  Json data = {{"error_code", 1},
               {"StateMSG", {{"error_code", 2}, {"stuck", nullptr}}},
               {"BatteryMSG", {{"error_code", 3}}},
               {"abnormal_msg", {{"error_code", 9}}}};
  Snapshot snapshot = snapshot_of_payload(data);
  // A null pointer means the key is absent, while a pointer to a JSON null means it was sent as
  // null; the checks below depend on telling the two apart.
  auto value_of = [&](std::string_view key) -> const Json* {
    for (std::size_t i = 0; i < SNAPSHOT_KEYS; ++i) {
      if (snapshot_key(i) == key) return snapshot.value(i);
    }
    return nullptr;
  };
  ASSERT_NE(value_of("error_code"), nullptr);
  EXPECT_EQ(*value_of("error_code"), 3);
  EXPECT_EQ(*value_of("StateMSG.error_code"), 2);
  EXPECT_EQ(*value_of("abnormal_msg.error_code"), 9);
  ASSERT_NE(value_of("stuck"), nullptr);  // a null value is present
  EXPECT_TRUE(value_of("stuck")->is_null());
  EXPECT_EQ(value_of("obstacle"), nullptr);
  EXPECT_TRUE(snapshot_of_payload(Json{{"unrelated", 1}}).empty());
  EXPECT_TRUE(snapshot_of_payload(Json::array({1, 2})).empty());
}

TEST(Snapshot, ValuesCompareAsJson) {
  // 1 and 1.0 are equal as JSON numbers, so a change in how a number is written is no change of
  // state, whereas true is of another type.
  EXPECT_EQ(snapshot_of_payload(Json{{"stuck", 1}}), snapshot_of_payload(Json{{"stuck", 1.0}}));
  EXPECT_NE(snapshot_of_payload(Json{{"stuck", 1}}), snapshot_of_payload(Json{{"stuck", true}}));
  // Both values are null, but under different keys, so presence itself is part of the comparison.
  EXPECT_NE(snapshot_of_payload(Json{{"stuck", nullptr}}), snapshot_of_payload(Json{{"obstacle", nullptr}}));
}

// ---- what is never thinned ----

TEST(IdleThrottle, IntervalZeroStoresEverything) {
  IdleThrottle throttle(0.0);
  // 100 s at 0.5 s steps is 200 messages; with a 30 s interval a parked robot would keep only 4 of
  // them.
  EXPECT_EQ(feed(throttle, "device_msg", 0, 100, 0.5, parked).size(), 200u);
  EXPECT_EQ(throttle.skipped(), 0);
}

TEST(IdleThrottle, PlanFeedbackIsAlwaysStoredAndChangesNothing) {
  IdleThrottle throttle;
  Payload still = [](double) { return working_status(0.0); };
  ASSERT_TRUE(store_of(throttle, "device_msg", 0, still(0)));
  // Moving wheels in a plan message must not count as motion for the status stream.
  Payload moving_plan = [](double) { return working_status(0.8); };
  EXPECT_EQ(feed(throttle, "plan_feedback", 1, 20, 1, moving_plan).size(), 19u);
  // The nine messages from 20 to 28 s all fall within 30 s of the one stored at 0. Had the plan's
  // speed of 0.8 counted as motion, the grace would have let them all through.
  EXPECT_TRUE(feed(throttle, "device_msg", 20, 29, 1, still).empty());
  EXPECT_EQ(throttle.skipped(), 9);
}

TEST(IdleThrottle, FirstMessageOfEachKindAndPayloadsThatAreNotObjectsAreStored) {
  IdleThrottle throttle;
  EXPECT_TRUE(store_of(throttle, "device_msg", 0, parked_status()));
  EXPECT_TRUE(store_of(throttle, "cloud_points_feedback", 0.1, Json{{"points", 3}}));
  EXPECT_TRUE(store_of(throttle, "heart_beat", 0.2, Json{{"working_state", 0}}));
  // Shows that device_msg is already being thinned, so the next two are stored for their form and
  // not because the interval has run out.
  EXPECT_FALSE(store_of(throttle, "device_msg", 1, parked_status()));
  EXPECT_TRUE(store_of(throttle, "device_msg", 2, Json::array({1, 2})));
  EXPECT_TRUE(store_of(throttle, "device_msg", 3, Json("text")));
}

// ---- parked ----

TEST(IdleThrottle, ParkedAtTwoHertzForTenMinutesKeepsOnePerIntervalPerKind) {
  IdleThrottle throttle;
  std::vector<double> status, heartbeats;
  // Two interleaved kinds of 1200 messages each cover 600 s. Each kind keeps its own interval and
  // stores 20, at 0, 30, ... 570, which leaves 2400 - 40 skipped.
  for (int i = 0; i < 1200; ++i) {
    double ts = i * 0.5;
    if (store_of(throttle, "device_msg", ts, parked_status())) status.push_back(ts);
    if (store_of(throttle, "heart_beat", ts, Json{{"working_state", 0}})) heartbeats.push_back(ts);
  }
  std::vector<double> every_thirty;
  for (int i = 0; i < 20; ++i) every_thirty.push_back(i * 30.0);
  EXPECT_EQ(status, every_thirty);
  EXPECT_EQ(heartbeats, every_thirty);
  EXPECT_EQ(throttle.skipped(), 2400 - 40);
}

// ---- working and moving ----

TEST(IdleThrottle, WorkingWithStillWheelsPastTheGraceIsThinnedAndMovingWheelsRestoreFullRate) {
  IdleThrottle throttle;
  Payload driving = [](double) { return working_status(0.4); };
  Payload still = [](double) { return working_status(0.0); };
  EXPECT_EQ(feed(throttle, "device_msg", 0, 60, 0.5, driving).size(), 120u);
  // Still wheels: full rate while the last motion (59.5) is at most 300 s old.
  EXPECT_EQ(feed(throttle, "device_msg", 60, 360, 0.5, still).size(), 600u);
  // At 360 the last motion is 300.5 s old, so thinning begins. The interval counts from the last
  // stored message, at 359.5, which makes 389.5 the next one kept.
  EXPECT_EQ(feed(throttle, "device_msg", 360, 600, 0.5, still),
            (std::vector<double>{389.5, 419.5, 449.5, 479.5, 509.5, 539.5, 569.5, 599.5}));
  // The first moving message ends the thinning at once, without waiting for the interval.
  EXPECT_EQ(feed(throttle, "device_msg", 600, 610, 0.5, driving).size(), 20u);
}

struct NoWheelsCase {
  const char* name;
  Json payload;
  std::size_t stored;  // of 120 messages over 60 s
};

class WithoutWheelData : public ::testing::TestWithParam<NoWheelsCase> {};

// With no wheel data there is no motion to judge by, so a claim of work alone keeps the full rate;
// without one, only the messages at 0 and 30 s remain.
TEST_P(WithoutWheelData, WorkClaimDecidesTheRate) {
  IdleThrottle throttle;
  const NoWheelsCase& c = GetParam();
  EXPECT_EQ(feed(throttle, "device_msg", 0, 60, 0.5, [&](double) { return c.payload; }).size(), c.stored);
}

// A single sign of work is enough for all 120 messages. The case names become part of the test
// names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, WithoutWheelData,
    ::testing::Values(NoWheelsCase{"working", Json{{"StateMSG", {{"working_state", 1}}}}, 120},
                      NoWheelsCase{"planning", Json{{"StateMSG", {{"on_going_planning", 1}}}}, 120},
                      NoWheelsCase{"plan_id", Json{{"planId", 7}}, 120},
                      NoWheelsCase{"progress", Json{{"cleanPathProgress", Json::array({1})}}, 120},
                      NoWheelsCase{"idle", Json{{"StateMSG", {{"working_state", 0}}}}, 2},
                      NoWheelsCase{"empty_plan_id", Json{{"planId", ""}, {"StateMSG", {{"working_state", 0}}}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct OdometerCase {
  const char* name;
  double step_at_100;  // metres added once at t = 100; besides, 0.03 m per message
  std::size_t stored;  // of 400 messages over 400 s
};

class Odometer : public ::testing::TestWithParam<OdometerCase> {};

TEST_P(Odometer, OnlyAStepAboveFiveCentimetresCountsAsMotion) {
  IdleThrottle throttle;
  const OdometerCase& c = GetParam();
  // Each reading is measured against the one before it, not the last one stored: creeping 0.03 m a
  // message adds up to 0.9 m in 30 s and still counts as standing.
  Payload creeping = [&](double ts) { return working_status(0.0, 10.0 + ts * 0.03 + (ts >= 100 ? c.step_at_100 : 0)); };
  EXPECT_EQ(feed(throttle, "device_msg", 0, 400, 1.0, creeping).size(), c.stored);
}

// One step at t = 100 is enough for the remaining 300 messages, because the last, at 399, is 299 s
// later and so within the 300 s grace.
INSTANTIATE_TEST_SUITE_P(Steps, Odometer,
                         ::testing::Values(
                             // Thinned from the start: 0, 30, ... 390.
                             OdometerCase{"creep_only", 0.0, 14},
                             // 0.03 + 0.03 = 0.06 at t = 100: moving for the rest.
                             OdometerCase{"step", 0.03, 4 + 300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdleThrottle, OdometerTextsReadAsNumbersAndUnreadableOnesAreIgnored) {
  IdleThrottle throttle;
  // Work is claimed in every message, so the distances alone decide whether one passes; each side
  // takes any JSON value.
  auto wheels = [](Json left, Json right) {
    return Json{{"StateMSG", {{"working_state", 1}}}, {"WheelSpeedMSG", {{"dist_left", left}, {"dist_right", right}}}};
  };
  ASSERT_TRUE(store_of(throttle, "device_msg", 0, wheels(" 1.0 ", nullptr)));  // first sight of the state
  EXPECT_FALSE(store_of(throttle, "device_msg", 1, wheels("1.0", "")));
  // 5.0 is the first readable value on the right, so there is no earlier one to measure a step
  // from. Had the null at the start been read as 0, this would look like motion.
  EXPECT_FALSE(store_of(throttle, "device_msg", 2, wheels("abc", 5.0)));  // skipped, not a step of 5 m
  EXPECT_FALSE(store_of(throttle, "device_msg", 3, wheels(1.0, false)));
  EXPECT_TRUE(store_of(throttle, "device_msg", 4, wheels("1.1", 0)));  // a real step of 0.1 m
}

// ---- watched values ----

TEST(IdleThrottle, AFlappingBatteryCountsOnceThenFallsBackToTheIntervalUntilItHolds) {
  IdleThrottle throttle;
  auto battery = [](int level) { return Json{{"battery_capacity", level}}; };
  // ts * 2 is the message number, so even messages say 80 and odd ones 81. The first change, at
  // 0.5, is stored as an event; later ones come too soon after the last change and wait for the
  // interval, until 30.5.
  std::vector<double> stored = feed(throttle, "device_msg", 0, 60, 0.5,
                                    [&](double ts) { return battery(static_cast<int>(ts * 2) % 2 == 0 ? 80 : 81); });
  EXPECT_EQ(stored, (std::vector<double>{0, 0.5, 30.5}));
  // The interval runs on from 30.5, hence 60.5. The level settles at 80 from t = 60, and the
  // message at 75 comes only 14.5 s after the last stored one, so it can pass only as an event.
  EXPECT_EQ(feed(throttle, "device_msg", 60, 75, 0.5, [&](double) { return battery(80); }),
            (std::vector<double>{60.5}));
  // Held for 15 s: the next change is an event again.
  EXPECT_TRUE(store_of(throttle, "device_msg", 75, battery(81)));
}

TEST(IdleThrottle, ABatteryLevelChangeInTheRobotsOwnFormPassesAtOnce) {
  IdleThrottle throttle;
  // Here the level sits in BatteryMSG under `capacity`, not in a top-level battery_capacity, and
  // must be watched all the same.
  auto docked = [](int level) {
    Json status = parked_status();
    status["BatteryMSG"] = {{"capacity", level}};
    return status;
  };
  std::vector<double> stored = feed(throttle, "device_msg", 0, 40, 0.5, [&](double) { return docked(80); });
  ASSERT_EQ(stored, (std::vector<double>{0, 30}));
  EXPECT_TRUE(store_of(throttle, "device_msg", 40, docked(79)));
  // The change was stored at 40, so repeating the new level is thinned again.
  EXPECT_FALSE(store_of(throttle, "device_msg", 40.5, docked(79)));
}

TEST(IdleThrottle, ANewFaultAfterALongHoldIsStoredAtOnce) {
  IdleThrottle throttle;
  std::vector<double> stored = feed(throttle, "device_msg", 0, 271, 0.5, parked);
  ASSERT_EQ(stored.back(), 270.0);
  // Only 1 s after the message stored at 270, so the interval cannot explain this one; the changed
  // error code does.
  EXPECT_TRUE(store_of(throttle, "device_msg", 271, parked_status(42)));
  EXPECT_FALSE(store_of(throttle, "device_msg", 271.5, parked_status(42)));
}

TEST(IdleThrottle, AllocatesNothingPerMessageOfNumbers) {
#if !defined(COUNTS_ALLOCATIONS)
  GTEST_SKIP() << "allocations are not counted in sanitizer builds";
#else
  IdleThrottle throttle;
  Json idle_payload = parked_status();
  Json working_payload = working_status(0.4);
  Json battery_payload = {{"battery_capacity", 80}, {"BatteryMSG", {{"battery_capacity", 81}}}};
  // Extraction is the recorder's, before the thinning: only the thinning is counted.
  const fields::ExtractedRow idle = fields::extract_row(idle_payload);
  const fields::ExtractedRow working = fields::extract_row(working_payload);
  const fields::ExtractedRow battery = fields::extract_row(battery_payload);
  // Sent before counting starts, so that anything the throttle sets up on first seeing this kind
  // is not charged to later messages.
  throttle.should_store("device_msg", 0, idle);
  allocations = 0;
  counting_allocations = true;
  for (int i = 1; i < 200; ++i) {
    // Idle, working and battery rows take turns, so motion and watched values keep changing and
    // the loop does not just repeat the quietest path.
    throttle.should_store("device_msg", i, i % 3 == 0 ? idle : i % 3 == 1 ? working : battery);
    throttle.should_store("plan_feedback", i, working);
  }
  // Switched off before the check, since the test macros may allocate themselves.
  counting_allocations = false;
  EXPECT_EQ(allocations, 0);
#endif
}

}  // namespace
}  // namespace corvale::throttle
