// The aerial service the server's yard calls: the frames of recorded fixes held per core (kept
// in yardframe.json), the yard map's extent, and the photo of a box with its placement, credit,
// vintage and diagnostics, from the aerial geometry and imagery. Safe from any thread; the clock
// must outlive it.
#pragma once

#include <functional>

#include "app/base/clock.h"
#include "app/outside/aerial.h"
#include "app/outside/aerial_imagery.h"
#include "app/settings/config.h"
#include "app/yard/pending_services.h"

namespace corvale::aerial_service {

// The key prefix of every held frame of the server's cores.
inline constexpr std::string_view LOCAL_KEY = "local";

// The image service hosts of the settings, with the built-in defaults for blank ones.
aerial::Hosts hosts_from(const config::Settings& settings);
// True when both hosts are loopback addresses of this machine.
bool on_this_machine(const aerial::Hosts& hosts);

class AerialService final : public pending::Aerial {
 public:
  explicit AerialService(aerial::ImageryParts parts);
  AerialService(const AerialService&) = delete;
  AerialService& operator=(const AerialService&) = delete;

  std::optional<pending::Bounds> yard_frame(storage::RecordStore& store, const std::string& key,
                                            const storage::Serial& serial,
                                            const std::filesystem::path& persist) override;
  std::pair<std::optional<pending::Bounds>, std::int64_t> map_bounds(const std::vector<plan::Zone>& zones,
                                                                     const analysis::LatLon& reference,
                                                                     const pending::Bounds& driven) override;
  pending::Bounds widen(const pending::Bounds& frame, const pending::Bounds& box) override;
  void forget_frames(const std::vector<std::string>& prefixes) override;
  pending::Photo photo(const pending::PhotoAsk& ask) override;
  pending::Bounds geo_box(const pending::PhotoAsk& ask) override;
  std::optional<Json> vintage(const pending::PhotoAsk& ask) override;
  std::string caption(std::string_view source, const std::optional<Json>& vintage) override;
  Json debug_info(const pending::PhotoAsk& ask, const std::optional<Json>& vintage) override;
  bool drop_cached_photo(const pending::PhotoAsk& ask) override;
  double wall_margin(std::string_view zoom) override;

 private:
  Clock& clock_;
  aerial::HeldFrames frames_;
  aerial::Imagery imagery_;
};

}  // namespace corvale::aerial_service
