// A map editor for the mowing-direction code: each zone's mower settings record held in memory,
// every read and save logged in order, and faults scripted per zone (a reply naming another
// zone, an empty reply, a time-out, a save the robot keeps otherwise than sent: a rounded
// angle, a changed blade height). Only get_map, read_area_params and save_area_params are
// held; every other operation throws TerrasculptError. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "terrasculpt/editor.h"

namespace corvale::testing {

class FakeZoneEditor final : public terrasculpt::Editor {
 public:
  // One logged command: "read" or "save" (op), the zone asked for, what was saved.
  struct Call {
    std::string op;
    std::int64_t id = 0;
    Json record;
  };
  // Applied to the record a save stores, after the save's own "id" is set.
  using Keep = std::function<void(Json& stored)>;

  // A zone's mower record: {"id", "first_clean_params": {"route_angle", "blade_height"},
  // "edge_cut": true}.
  static Json mower_record(std::int64_t id, double route_angle, double blade_height = 60);

  void set_zone(std::int64_t id, Json record);
  void set_zones(const std::map<std::int64_t, double>& route_angles);
  // The record zone `id` holds now (null when none).
  Json zone(std::int64_t id) const;
  // The stored route_angle of zone `id` (null when none).
  Json route_angle(std::int64_t id) const;
  void set_map(Json map);

  // Faults. `nth` counts this zone's reads from 1 (0: every read from now on).
  void answer_as(std::int64_t zone, Json echoed_id, int nth = 0);
  void answer_empty(std::int64_t zone, int nth = 0);
  void time_out_reads(std::int64_t zone, int nth = 0);
  void time_out_saves(std::int64_t zone, bool on = true);
  // A save stores what was sent, then `keep` changes it.
  void keep_on_save(std::int64_t zone, Keep keep);
  // The stored angle rounded to `decimals`, as firmware that keeps fewer digits does.
  void round_saves(std::int64_t zone, int decimals);
  // Runs before each read, with the zone asked for: what another thread does meanwhile.
  void on_read(std::function<void(std::int64_t zone)> hook);

  std::vector<Call> calls() const;
  // The log as "read 7", "save 7", "get_map".
  std::vector<std::string> log() const;
  void clear_log();
  int saves() const;

  // terrasculpt::Editor
  std::optional<std::string> serial() const override { return "FAKEZONES01"; }
  void close() override {}
  std::size_t writes_sent() const override;
  Json get_map() override;
  Json read_area_params(const Json& area_id, std::string_view head = "mower") override;
  Json save_area_params(const Json& params, const Json& area_id, std::string_view head = "mower") override;

  void publish(std::string_view, const Json&) override { not_held("publish"); }
  Json command(std::string_view, const Json&, double = terrasculpt::DEFAULT_TIMEOUT) override { not_held("command"); }
  Json save_geometry(std::string_view, const Json&) override { not_held("save_geometry"); }
  Json delete_geometry(std::string_view, const Json&) override { not_held("delete_geometry"); }
  Json save(std::string_view, const Json&) override { not_held("save"); }
  Json delete_shape(std::string_view, const Json&) override { not_held("delete_shape"); }
  Json read_plans() override { not_held("read_plans"); }
  Json save_plan(const Json&, const Json& = nullptr) override { not_held("save_plan"); }
  Json delete_plan(const Json&, const Json& = nullptr) override { not_held("delete_plan"); }
  std::optional<Json> put_plans_in_order(const Json&) override { not_held("put_plans_in_order"); }
  Json read_pathway_params(const Json&, std::string_view = "mower") override { not_held("read_pathway_params"); }
  Json read_sidewalk_params(const Json&) override { not_held("read_sidewalk_params"); }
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
  bool take_control(double = terrasculpt::TAKE_CONTROL_TIMEOUT, bool = true, bool = true) override {
    not_held("take_control");
  }
  Json start_plan(const Json&, const Json& = 0) override { not_held("start_plan"); }
  Json dock() override { not_held("dock"); }
  Json halt() override { not_held("halt"); }
  Json pause() override { not_held("pause"); }
  Json resume() override { not_held("resume"); }
  Json stop() override { not_held("stop"); }

 private:
  struct ReadFault {
    enum class Kind { echo, empty, time_out } kind;
    int nth = 0;
    Json echoed;
  };
  [[noreturn]] static void not_held(const char* operation);
  static std::int64_t id_of(const Json& area_id);

  mutable std::mutex mutex_;
  std::map<std::int64_t, Json> zones_;
  std::map<std::int64_t, int> reads_;
  std::map<std::int64_t, std::vector<ReadFault>> read_faults_;
  std::map<std::int64_t, std::vector<Keep>> keeps_;
  std::map<std::int64_t, bool> save_time_outs_;
  std::vector<Call> calls_;
  std::function<void(std::int64_t)> on_read_;
  Json map_ = Json::object();
};

}  // namespace corvale::testing
