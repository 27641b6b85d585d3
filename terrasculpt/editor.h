// A map editor bound to one robot: the operations that read and change the robot's own map
// and plans, each a command the robot must confirm. Terrasculptor is the real one; the area
// tools, the service's loops and mowing direction take an Editor&, so their tests give a
// fake. Calls block their thread until the robot answers or the time limit passes; they are
// not serialised here (the Session does that). Failures the editor words itself are
// TerrasculptError; the cloud client's own errors pass through.
#pragma once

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

class Editor {
 public:
  virtual ~Editor() = default;

  // The bound robot's serial; absent before a connection.
  virtual std::optional<std::string> serial() const = 0;
  // Ends the connection; a second call, or one on an editor never connected, does nothing.
  virtual void close() = 0;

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
};

}  // namespace terrasculpt
