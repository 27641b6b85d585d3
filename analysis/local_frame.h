// The local east/north frame every map view is drawn in (metres east and north of a reference
// point), conversions to and from it and from the robot's own frame (+X west, +Y north), and
// `FrameFit`, the translation between the two estimated from samples that carry both.
// Pure functions and values, safe from any thread. Only reference_point fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace analysis {

struct LatLon {
  double lat = 0.0;  // degrees
  double lon = 0.0;
  bool operator==(const LatLon&) const = default;
};

struct EastNorth {
  double east = 0.0;  // metres
  double north = 0.0;
  bool operator==(const EastNorth&) const = default;
};

// A point of the robot frame, metres: +x towards west, +y towards north.
struct RobotPoint {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const RobotPoint&) const = default;
};

// The latitude and longitude of one stored row, either absent.
struct PositionRow {
  std::optional<double> latitude;
  std::optional<double> longitude;
};

// The south-west corner of the rows' bounding box: the smallest latitude and the smallest
// longitude, taken independently. Throws AnalysisError "no positioned rows to take a reference
// from" when no row has a latitude or none has a longitude.
LatLon reference_point(std::span<const PositionRow> rows);

// An equirectangular projection: 111320 m per degree of latitude, that times the cosine of the
// reference latitude per degree of longitude.
EastNorth gps_to_local_en(double ref_lat, double ref_lon, double lat, double lon);
// The inverse of gps_to_local_en; at a reference latitude whose longitude factor is exactly
// zero the longitude stays the reference's.
LatLon local_en_to_gps(double ref_lat, double ref_lon, double east, double north);
// A robot-frame point whose robot reference is (ref_lat, ref_lon); east is -x.
LatLon local_to_gps(double ref_lat, double ref_lon, double x, double y);

// The offset between the robot frame and the east/north frame, a pure translation (the robot's
// axes are taken as exactly west and north): east = -x + offset_east, north = y + offset_north.
struct FrameFit {
  double offset_east = 0.0;
  double offset_north = 0.0;
  double rms = 0.0;        // root mean square of the residual distances, metres
  double max_error = 0.0;  // largest residual distance, metres
  std::int64_t samples = 0;

  EastNorth to_en(double x, double y) const { return {-x + offset_east, y + offset_north}; }
  RobotPoint to_robot(double east, double north) const { return {offset_east - east, north - offset_north}; }
  // Good enough to draw planned routes: at least 30 pairs and rms at most 2 m.
  bool trustworthy() const { return samples >= 30 && rms <= 2.0; }
  // Good enough to draw zones and docks: at least 1 pair and rms at most 5 m.
  bool usable() const { return samples >= 1 && rms <= 5.0; }

  bool operator==(const FrameFit&) const = default;
};

// Robot x, y and the east, north of the same moment; a pair with any member absent is skipped.
struct FramePair {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> east;
  std::optional<double> north;
};

// The least-squares translation of the usable pairs, or absent when there is none.
std::optional<FrameFit> fit_local_frame(std::span<const FramePair> pairs);

}  // namespace analysis
