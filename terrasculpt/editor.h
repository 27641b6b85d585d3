// A map editor bound to one robot: the operations that read and change the robot's own map
// and plans, each a command the robot must confirm. Terrasculptor is the real one; the area
// tools, the service's loops and mowing direction take an Editor&, so their tests give a
// fake. Calls block their thread until the robot answers or the time limit passes; they are
// not serialised here (the Session does that). Failures the editor words itself are
// TerrasculptError; the cloud client's own errors pass through.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"

namespace terrasculpt {

using corvale::Json;

// Time limits of the robot's replies, in seconds.
inline constexpr double DEFAULT_TIMEOUT = 20.0;
inline constexpr double MAP_TIMEOUT = 30.0;
inline constexpr double PLAN_TIMEOUT = 25.0;
inline constexpr double SORT_TIMEOUT = 30.0;
inline constexpr double SETTINGS_TIMEOUT = 25.0;  // area settings and the maker's schedules
inline constexpr double RESTORE_TIMEOUT = 40.0;   // the robot rewrites its whole map
inline constexpr double TAKE_CONTROL_TIMEOUT = 9.0;

// The commands that only read; every other command the editor publishes may change what the
// robot keeps, so work that published one is never run a second time.
inline constexpr std::array<std::string_view, 14> READ_COMMANDS = {
    "get_map",
    "read_all_plan",
    "read_mower_area_params",
    "read_blower_area_params",
    "read_sam_area_params",
    "read_area_params",
    "read_mower_pathway_params",
    "read_blower_pathway_params",
    "read_sam_pathway_params",
    "read_pathway_params",
    "read_sidewalk_params",
    "read_schedules",
    "get_all_map_backup",
    "get_controller",
};

bool is_read_command(std::string_view command);

class Editor {
 public:
  virtual ~Editor() = default;

  // The bound robot's serial; absent before a connection.
  virtual std::optional<std::string> serial() const = 0;
  // Ends the connection; a second call, or one on an editor never connected, does nothing.
  virtual void close() = 0;
  // Commands not in READ_COMMANDS this editor has handed to the cloud client so far; one
  // whose publish raised did not go out and is not counted.
  virtual std::size_t writes_sent() const = 0;

  // Sends one command without waiting.
  virtual void publish(std::string_view command, const Json& payload) = 0;
  // Sends one command and returns the robot's whole reply to it (topic, state, msg, data).
  // "No reply to {command} within {seconds}s." or "{command} failed: {msg or the reply}".
  virtual Json command(std::string_view command, const Json& payload, double timeout = DEFAULT_TIMEOUT) = 0;

  // The yard map document, as the robot sent it (the cloud client's errors on failure).
  virtual Json get_map() = 0;
  // One shape sent whole, exactly as given (id 0 creates one); the reply.
  virtual Json save_geometry(std::string_view command, const Json& shape) = 0;
  // {"id": shape_id}, the id as given; the reply.
  virtual Json delete_geometry(std::string_view command, const Json& shape_id) = 0;
  // The same by kind key (UnknownShapeKind, nothing sent, for a key of no kind).
  virtual Json save(std::string_view type_key, const Json& shape) = 0;
  virtual Json delete_shape(std::string_view type_key, const Json& shape_id) = 0;

  // The robot's plans: a list of objects.
  virtual Json read_plans() = 0;
  // `plans`: the robot's plan list as just read, or null. Given, the robot is first asked to
  // sort its plans by id when they are out of order; a failed sort is logged and the write
  // goes ahead.
  virtual Json save_plan(const Json& plan, const Json& plans = nullptr) = 0;
  virtual Json delete_plan(const Json& plan_id, const Json& plans = nullptr) = 0;
  // Absent when the ids are in order already (nothing sent), else the reply to the sort.
  virtual std::optional<Json> put_plans_in_order(const Json& plans) = 0;

  // A shape's settings record for a head ("mower", "blower", "sam", "snow", "generic"; any
  // other reads the mower's), or {} when the robot sent none. A record whose id differs from
  // the one asked for is the robot's default: nothing is stored for that shape and head.
  virtual Json read_area_params(const Json& area_id, std::string_view head = "mower") = 0;
  virtual Json read_pathway_params(const Json& pathway_id, std::string_view head = "mower") = 0;
  virtual Json read_sidewalk_params(const Json& sidewalk_id) = 0;
  // The record sent back whole with "id" set to the target (in its place); the reply. Not
  // read back: callers that must know compare a fresh read.
  virtual Json save_area_params(const Json& params, const Json& area_id, std::string_view head = "mower") = 0;
  virtual Json save_pathway_params(const Json& params, const Json& pathway_id, std::string_view head = "mower") = 0;
  virtual Json save_sidewalk_params(const Json& params, const Json& sidewalk_id) = 0;

  // The maker's own schedules (a list), one switched, and every one that is on switched off:
  // {"turnedOff": ids in list order, "total": schedules listed}.
  virtual Json read_schedules() = 0;
  virtual Json set_schedule_enabled(const Json& schedule_id, bool enabled) = 0;
  virtual Json disable_all_schedules() = 0;
  // The map's no-go zones, and one zone's flag: saved whole only when it changes, from
  // `zones` as the caller read them (null: read the map). {"id", "enable", "changed"};
  // TerrasculptError "No no-go zone with id {id}." when no zone has that id (5 is not "5").
  virtual Json read_nogozones() = 0;
  virtual Json set_nogozone_enabled(const Json& zone_id, bool enabled, const Json& zones = nullptr) = 0;

  // The robot's map backups: listed, taken (the new record, found by an id absent before,
  // renamed when a name is given; {} when none appeared), renamed, deleted and put back.
  virtual Json list_backups() = 0;
  virtual Json backup(const std::string& name = "") = 0;
  virtual Json rename_backup(const Json& backup_id, const std::string& name) = 0;
  virtual Json delete_backup(const Json& backup_id) = 0;
  virtual Json restore(const Json& backup_id) = 0;
  // The pre-edit backup: this system's own oldest ones pruned (never those in `keep_ids`,
  // the owner's or the robot's), then one taken, named from the local time; the skip answer
  // {"skipped": true, "reason"} when the manual slots stay full.
  virtual Json auto_backup(int keep = 3, const Json& keep_ids = nullptr) = 0;

  // The controller role, asked for (again every 2 s with `nudge`) until granted or `timeout`;
  // without a grant and `require`, TerrasculptError; otherwise set_working_state 1 follows.
  virtual bool take_control(double timeout = TAKE_CONTROL_TIMEOUT, bool require = true, bool nudge = true) = 0;
  // Job commands, published and not confirmed ("sent" means published). start_plan, halt,
  // pause and resume ask for the role for 3 s and go ahead without it; dock and stop need it.
  virtual Json start_plan(const Json& plan_id, const Json& percent = 0) = 0;
  virtual Json dock() = 0;
  virtual Json halt() = 0;
  virtual Json pause() = 0;
  virtual Json resume() = 0;
  virtual Json stop() = 0;
};

}  // namespace terrasculpt
