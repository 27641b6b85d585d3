// Fakes of the aerial services and the fault-code memo (app/yard/pending_services.h) for
// tests of the server's caches and map routes: the frame of every key is what the test set
// (absent by default), photos fail unless the test gives a file, and every forget is
// counted. Safe from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/base/errors.h"
#include "app/yard/pending_services.h"

namespace corvale::testing {

class CountingCodeMemo final : public pending::FaultCodeMemo {
 public:
  void forget_codes_seen() override { ++forgets; }
  std::atomic<int> forgets{0};
};

class FakeAerial final : public pending::Aerial {
 public:
  std::optional<pending::Bounds> yard_frame(storage::RecordStore&, const std::string& key, const storage::Serial&,
                                            const std::filesystem::path&) override {
    std::lock_guard lock(mutex_);
    frames_asked_.push_back(key);
    return frame_;
  }
  std::pair<std::optional<pending::Bounds>, std::int64_t> map_bounds(const std::vector<plan::Zone>& zones,
                                                                     const analysis::LatLon&,
                                                                     const pending::Bounds&) override {
    std::lock_guard lock(mutex_);
    zones_seen_ = zones;
    return mapped_;
  }
  pending::Bounds widen(const pending::Bounds& frame, const pending::Bounds&) override { return frame; }
  void forget_frames(const std::vector<std::string>& prefixes) override {
    std::lock_guard lock(mutex_);
    forgotten_.insert(forgotten_.end(), prefixes.begin(), prefixes.end());
  }
  pending::Photo photo(const pending::PhotoAsk& ask) override {
    std::lock_guard lock(mutex_);
    asks_.push_back(ask);
    if (!photo_ || failing_.contains(ask.source)) throw Error(failure_);
    return *photo_;
  }
  // The bounds themselves for "usgs", a box 0.001° wider each way for any other source, as the
  // zoom of a Google photo covers more than was asked.
  pending::Bounds geo_box(const pending::PhotoAsk& ask) override {
    const double grow = ask.source == "usgs" ? 0.0 : 0.001;
    const pending::Bounds& b = ask.bounds;
    return {b.a - grow, b.b + grow, b.c - grow, b.d + grow, std::nullopt};
  }
  std::optional<Json> vintage(const pending::PhotoAsk&) override { return Json{{"year", 2023}}; }
  std::string caption(std::string_view source, const std::optional<Json>& vintage) override {
    return std::string(source) + " " + (vintage ? std::to_string(member_or_null(*vintage, "year").get<int>()) : "");
  }
  Json debug_info(const pending::PhotoAsk& ask, const std::optional<Json>&) override {
    return {{"source", ask.source}};
  }
  bool drop_cached_photo(const pending::PhotoAsk& ask) override {
    std::lock_guard lock(mutex_);
    dropped_.push_back(ask.source);
    return cached_sources_.contains(ask.source);
  }
  double wall_margin(std::string_view zoom) override { return zoom == "closer" ? 0.85 : pending::MARGIN; }

  // Sources whose photo fails even when one is set.
  void fail_source(std::string source) {
    std::lock_guard lock(mutex_);
    failing_.insert(std::move(source));
  }
  // Sources whose cached photo drop_cached_photo finds.
  void set_cached(std::set<std::string> sources) {
    std::lock_guard lock(mutex_);
    cached_sources_ = std::move(sources);
  }
  std::vector<std::string> dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

  void set_frame(std::optional<pending::Bounds> frame) {
    std::lock_guard lock(mutex_);
    frame_ = frame;
  }
  // What map_bounds answers: the box and the count of map points dropped.
  void set_mapped(std::optional<pending::Bounds> box, std::int64_t dropped) {
    std::lock_guard lock(mutex_);
    mapped_ = {box, dropped};
  }
  std::vector<plan::Zone> zones_seen() const {
    std::lock_guard lock(mutex_);
    return zones_seen_;
  }
  void set_photo(std::optional<pending::Photo> photo, std::string failure = "no imagery") {
    std::lock_guard lock(mutex_);
    photo_ = std::move(photo);
    failure_ = std::move(failure);
  }
  std::vector<std::string> frames_asked() const {
    std::lock_guard lock(mutex_);
    return frames_asked_;
  }
  std::vector<std::string> forgotten() const {
    std::lock_guard lock(mutex_);
    return forgotten_;
  }
  std::vector<pending::PhotoAsk> asks() const {
    std::lock_guard lock(mutex_);
    return asks_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<pending::Bounds> frame_;
  std::optional<pending::Photo> photo_;
  std::pair<std::optional<pending::Bounds>, std::int64_t> mapped_{std::nullopt, 0};
  std::vector<plan::Zone> zones_seen_;
  std::string failure_ = "no imagery";
  std::vector<std::string> frames_asked_;
  std::vector<std::string> forgotten_;
  std::vector<pending::PhotoAsk> asks_;
  std::set<std::string> cached_sources_;
  std::set<std::string> failing_;
  std::vector<std::string> dropped_;
};

}  // namespace corvale::testing
