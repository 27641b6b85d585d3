// The vocabulary of the map pipeline: the View a map is built for, MapInputs (everything
// the map page and its data route draw), the two failures a build reports to its caller
// (NoDataYet, MissingRecording), and StoreFor, which lends a build the caller's open store
// or opens a short-lived one on the view's recording. Plain values, except StoreFor, which
// owns the store it opened and closes it when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/grid_types.h"
#include "analysis/local_frame.h"
#include "app/base/errors.h"
#include "app/insight/simplify.h"
#include "app/mapping/plan.h"
#include "app/store/record_store.h"

namespace corvale::storage {
class Storage;
}

namespace corvale::mapping {

inline constexpr std::string_view DEFAULT_TITLE = "Corvale Central Command";

// The options a map is built for: the command line's, or the server's scoped to one robot
// and window. A serial that is absent or empty means all robots.
struct View {
  std::filesystem::path db;
  storage::Serial serial;
  std::optional<std::int64_t> session;
  std::optional<double> since;  // half-open window [since, until)
  std::optional<double> until;
  double cell_size = 2.0;
  std::int64_t min_samples = 3;
  std::int64_t path_points = 4000;
  std::string title = std::string(DEFAULT_TITLE);

  // No session and no window: the view whose grid is kept and folded forward.
  bool all_time() const { return !session && !since && !until; }
  // The serial, or "" for all robots.
  std::string core() const { return serial.value_or(""); }
  // The serial as the store's filters take it: absent for all robots.
  storage::Serial robot() const { return core().empty() ? storage::Serial() : serial; }
  // The most points a path of this view is allowed: the budget its tracks are kept for.
  std::size_t path_budget() const { return simplify::point_cap(path_points); }
};

struct MapInputs {
  analysis::RtkMap rtk_map;
  simplify::Path path;  // thinned, with a break at every jump; empty when no path was wanted
  double ref_lat = 0.0;
  double ref_lon = 0.0;
  std::string subtitle;
  bool simulated = false;
  std::optional<plan::PlanSnapshot> plan;
  std::optional<analysis::FrameFit> fit;
  std::vector<plan::Zone> zones;
  std::vector<plan::Point> charging;
  std::optional<double> map_fetched_at;
  double span_minutes = 0.0;
  std::optional<double> strong_lock;  // share of readings with a strong lock; absent when none has one
};

// Nothing to draw yet; what() is the owner's sentence.
class NoDataYet : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "no_data_yet"; }
  // No positioned row at all.
  static NoDataYet no_positions();
  // Fewer positioned rows than a map needs and no yard map to show instead.
  static NoDataYet same_spot(std::int64_t count);
};

// The view names a recording file that does not exist; what() is "{db} does not exist".
class MissingRecording : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "missing_recording"; }
};

// The caller's store, or one opened on `db` for as long as this object lives. Opening
// never creates a recording: a missing file throws MissingRecording.
class StoreFor {
 public:
  StoreFor(storage::RecordStore* given, const std::filesystem::path& db);
  ~StoreFor();
  StoreFor(const StoreFor&) = delete;
  StoreFor& operator=(const StoreFor&) = delete;

  storage::RecordStore& operator*() const { return *store_; }
  storage::RecordStore* operator->() const { return store_; }
  // Whether the store is the caller's own (a server's), not one opened here.
  bool borrowed() const { return own_ == nullptr; }

 private:
  std::unique_ptr<storage::Storage> own_;
  storage::RecordStore* store_ = nullptr;
};

}  // namespace corvale::mapping
