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
#include "tests/fakes/unheld_editor.h"

namespace corvale::testing {

class FakeZoneEditor final : public UnheldEditor {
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

  // What the mowing-direction code asks of terrasculpt::Editor.
  std::optional<std::string> serial() const override { return "FAKEZONES01"; }
  void close() override {}
  std::size_t writes_sent() const override;
  Json get_map() override;
  Json read_area_params(const Json& area_id, std::string_view head = "mower") override;
  Json save_area_params(const Json& params, const Json& area_id, std::string_view head = "mower") override;


 protected:
  std::string_view fake_name() const override { return "the zone fake"; }

 private:
  struct ReadFault {
    enum class Kind { echo, empty, time_out } kind;
    int nth = 0;
    Json echoed;
  };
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
