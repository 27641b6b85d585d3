// A robot that does what it is told, standing behind a FakeRobot: it starts a plan of its
// yard (start_plan, from a percent of the way), mows the plan's areas stripe by stripe, each
// area along the axis its stripe setting gives, pauses and resumes, ends the job where it
// stands (stop), drives home on cmd_recharge or when the job is done, charges on its dock,
// rests there and, when asked to, starts its next run by itself. Time moves only on
// advance(), which sends what the robot reports (job progress while a job is open, with the
// route still ahead in each area, a heartbeat on its beat, and last its status, each call);
// the status and progress questions are answered with the robot as it is. Commands arrive on
// the robot's MQTT thread; everything here is safe from any thread. The robot must outlive
// this object.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/base/json.h"
#include "app/recording/simulate.h"
#include "tests/fakes/fake_robot.h"

namespace corvale::testing {

struct FakeMowerOptions {
  double mow_speed = 0.4;    // metres per second along the stripes
  double drive_speed = 0.8;  // to the first stripe, between areas and home
  double stripe_spacing = 0.5;
  double battery = 95.0;          // percent at the start
  double drain_per_hour = 22.0;   // percent while off the dock
  double charge_per_hour = 60.0;  // percent on the dock, up to 100
  double rest_s = 600.0;          // on the dock after a full charge, before it starts again
  bool starts_by_itself = false;  // after the rest: the first plan of its yard
  double heartbeat_s = 30.0;
  double progress_s = 5.0;  // plan_feedback while a job is open
  // How each area's stripes lie for its stripe setting, as on a real robot, where the relation
  // differs from area to area: an area whose first_clean_params.route_angle reads h (folded
  // into 0..180) stripes along the axis h + C (folded too; degrees as atan2(dx, dy) of the
  // robot's frame, 0 north and south), C its constant here, 0 for an area not listed.
  std::map<int, double> stripe_constants;
  // The status fields the robot's job does not decide (signal, cell temperatures, RTK in
  // its dead zones) come from the simulator's status for the point it stands on.
  simulate::SimConfig sim;
  std::vector<simulate::DeadZone> dead_zones = simulate::DEFAULT_DEAD_ZONES;
};

class FakeMower {
 public:
  // What the machine is doing, as its owner would say it.
  enum class Doing { docked, driving, mowing, paused, going_home, standing };

  // On the dock, idle, until a command (or the rest, when it starts by itself).
  FakeMower(FakeRobot& robot, FakeMowerOptions options = {}, Clock& clock = system_clock());
  FakeMower(const FakeMower&) = delete;
  FakeMower& operator=(const FakeMower&) = delete;

  // As the start_plan command does: plan `id` of its yard, from `percent` of the way.
  void start_plan(const Json& id, double percent = 0);

  // `seconds` of the robot's life, then its reports. A long step is lived in pieces of at
  // most a second, so no stripe end or arrival is skipped.
  void advance(double seconds);

  Doing doing() const;
  double battery() const;
  double x() const;
  double y() const;
  // The plan of the open or last job, absent before the first.
  std::optional<int> plan_id() const;
  // Mown over planned, 0..1 (0 before the first job).
  double progress() const;
  // The axis the stripes of an area were planned along in the open or last job, absent when
  // that job did not mow the area.
  std::optional<double> stripe_axis(int area_id) const;
  // The status and progress as the robot would answer for them now.
  Json status() const;
  Json plan_feedback() const;

  static std::string_view word(Doing doing);

 private:
  struct Machine;
  std::shared_ptr<Machine> machine_;  // shared with the robot's handlers
  FakeRobot& robot_;
};

}  // namespace corvale::testing
