/*
 * Implements the service interfaces with objects that do no work, so callers can hold a reference
 * and need no null check. Where a result may be absent they return absent, zero, false or
 * something empty; where a map, photo or box must be delivered they throw. The only state is an
 * atomic flag that limits a log message to once per object.
 */
#include "app/yard/pending_services.h"

#include <atomic>

#include "app/base/errors.h"
#include "app/base/log.h"

namespace corvale::pending {
namespace {

void say_not_built(std::atomic<bool>& said, std::string_view what) {
  // exchange() returns the previous value, so of several threads arriving together just one sees
  // false and logs.
  if (!said.exchange(true)) log::named<"pending">()->info("{} is not built yet; going without it", what);
}

class NullFaultCodeMemo final : public FaultCodeMemo {
 public:
  void forget_codes_seen() override { say_not_built(said_, "the fault-code memo"); }

 private:
  std::atomic<bool> said_{false};
};

class NullMapEditor final : public yard_map::RobotAsk {
 public:
  Json fetch_map(const std::string&, double) override { refuse(); }
  Json fetch_plans(const std::string&, double) override { refuse(); }

 private:
  // Being noreturn lets the fetch methods, declared to give Json, end without a return statement.
  [[noreturn]] void refuse() {
    say_not_built(said_, "the map editor session");
    throw Error("the map editor is not available in this build");
  }
  std::atomic<bool> said_{false};
};

// Nothing can be framed, so every aerial route answers as it does before the first fix.
class NullAerial final : public Aerial {
 public:
  std::optional<Bounds> yard_frame(storage::RecordStore&, const std::string&, const storage::Serial&,
                                   const std::filesystem::path&) override {
    say_not_built(said_, "aerial framing");
    return std::nullopt;
  }
  std::pair<std::optional<Bounds>, std::int64_t> map_bounds(const std::vector<plan::Zone>&, const analysis::LatLon&,
                                                            const Bounds&) override {
    return {std::nullopt, 0};
  }
  // The frame passes through unchanged, which fits map_bounds() above never giving a box to widen
  // by.
  Bounds widen(const Bounds& frame, const Bounds&) override { return frame; }
  void forget_frames(const std::vector<std::string>&) override {}
  Photo photo(const PhotoAsk&) override { throw Error("aerial imagery is not available in this build"); }
  Bounds geo_box(const PhotoAsk&) override { throw Error("aerial imagery is not available in this build"); }
  std::optional<Json> vintage(const PhotoAsk&) override { return std::nullopt; }
  std::string caption(std::string_view, const std::optional<Json>&) override { return ""; }
  Json debug_info(const PhotoAsk&, const std::optional<Json>&) override { return Json::object(); }
  bool drop_cached_photo(const PhotoAsk&) override { return false; }
  double wall_margin(std::string_view) override { return MARGIN; }

 private:
  std::atomic<bool> said_{false};
};

}  // namespace

FaultCodeMemo& null_fault_code_memo() {
  // A local static is constructed once even if the first calls race. Callers share this object and
  // must not delete it.
  static NullFaultCodeMemo memo;
  return memo;
}

yard_map::RobotAsk& null_map_editor() {
  static NullMapEditor editor;
  return editor;
}

Aerial& null_aerial() {
  static NullAerial aerial;
  return aerial;
}

}  // namespace corvale::pending
