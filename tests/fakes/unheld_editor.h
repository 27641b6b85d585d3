// The base of the test editors that hold only part of a map editor: every operation of
// terrasculpt::Editor throws TerrasculptError naming itself, so a fake overrides what its tests
// use and any other call fails loudly rather than answering something made up.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"
#include "terrasculpt/editor.h"

namespace corvale::testing {

// A derived fake cannot call not_held, which is private; it changes the wording of the error by
// overriding fake_name and the behaviour by overriding the operation itself.
class UnheldEditor : public terrasculpt::Editor {
 public:
  // This, close and writes_sent answer instead of throwing, so code that merely asks about or
  // closes an editor runs without an override.
  std::optional<std::string> serial() const override { return std::nullopt; }
  void close() override {}
  std::size_t writes_sent() const override { return 0; }

  // The override keyword ties each signature to terrasculpt::Editor: a parameter changed there
  // breaks the build here instead of leaving a stub nothing calls.
  void publish(std::string_view, const Json&) override { not_held("publish"); }
  // No return statement is needed in a body that should yield a value, because not_held is
  // [[noreturn]]. Default arguments follow the static type of the call: through an Editor
  // reference the base's defaults apply, through the fake these do, so the two have to agree.
  Json command(std::string_view, const Json&, double = terrasculpt::DEFAULT_TIMEOUT) override { not_held("command"); }
  Json get_map() override { not_held("get_map"); }
  Json save_geometry(std::string_view, const Json&) override { not_held("save_geometry"); }
  Json delete_geometry(std::string_view, const Json&) override { not_held("delete_geometry"); }
  Json save(std::string_view, const Json&) override { not_held("save"); }
  Json delete_shape(std::string_view, const Json&) override { not_held("delete_shape"); }
  Json read_plans() override { not_held("read_plans"); }
  Json save_plan(const Json&, const Json& = nullptr) override { not_held("save_plan"); }
  Json delete_plan(const Json&, const Json& = nullptr) override { not_held("delete_plan"); }
  // Throws instead of returning nullopt, which a caller could take for a real answer.
  std::optional<Json> put_plans_in_order(const Json&) override { not_held("put_plans_in_order"); }
  Json read_area_params(const Json&, std::string_view = "mower") override { not_held("read_area_params"); }
  Json read_pathway_params(const Json&, std::string_view = "mower") override { not_held("read_pathway_params"); }
  Json read_sidewalk_params(const Json&) override { not_held("read_sidewalk_params"); }
  Json save_area_params(const Json&, const Json&, std::string_view = "mower") override {
    not_held("save_area_params");
  }
  Json save_pathway_params(const Json&, const Json&, std::string_view = "mower") override {
    not_held("save_pathway_params");
  }
  Json save_sidewalk_params(const Json&, const Json&) override { not_held("save_sidewalk_params"); }
  Json read_schedules() override { not_held("read_schedules"); }
  Json set_schedule_enabled(const Json&, bool) override { not_held("set_schedule_enabled"); }
  Json disable_all_schedules() override { not_held("disable_all_schedules"); }
  Json read_nogozones() override { not_held("read_nogozones"); }
  Json set_nogozone_enabled(const Json&, bool, const Json& = nullptr) override { not_held("set_nogozone_enabled"); }
  Json list_backups() override { not_held("list_backups"); }
  Json backup(const std::string& = "") override { not_held("backup"); }
  Json rename_backup(const Json&, const std::string&) override { not_held("rename_backup"); }
  Json delete_backup(const Json&) override { not_held("delete_backup"); }
  Json restore(const Json&) override { not_held("restore"); }
  Json auto_backup(int = 3, const Json& = nullptr) override { not_held("auto_backup"); }
  // A false here would read as control refused, so this throws too.
  bool take_control(double = terrasculpt::TAKE_CONTROL_TIMEOUT, bool = true, bool = true) override {
    not_held("take_control");
  }
  Json start_plan(const Json&, const Json& = 0) override { not_held("start_plan"); }
  Json dock() override { not_held("dock"); }
  Json halt() override { not_held("halt"); }
  Json pause() override { not_held("pause"); }
  Json resume() override { not_held("resume"); }
  Json stop() override { not_held("stop"); }

 protected:
  // What a fake says of an operation it does not hold.
  virtual std::string_view fake_name() const { return "this fake"; }

 private:
  // fake_name is called virtually, so the most derived name is used: with the default, dock()
  // throws "this fake does not hold dock".
  [[noreturn]] void not_held(const char* operation) const;
};

}  // namespace corvale::testing
