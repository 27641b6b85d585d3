#include "app/mapping/mapping_accum_text.h"

#include <charconv>
#include <cmath>
#include <span>
#include <vector>

#include "analysis/grid_state.h"
#include "app/base/json_text.h"

namespace corvale::mapping {
namespace {

std::string fit_text(const std::optional<analysis::FrameFit>& fit) {
  if (!fit) return "null";
  return json_text::compact(Json{{"offset_east", fit->offset_east},
                                 {"offset_north", fit->offset_north},
                                 {"rms", fit->rms},
                                 {"max_error", fit->max_error},
                                 {"samples", fit->samples}});
}

std::optional<analysis::FrameFit> fit_from(const Json& json) {
  if (json.is_null()) return std::nullopt;
  return analysis::FrameFit{json.at("offset_east").get<double>(), json.at("offset_north").get<double>(),
                            json.at("rms").get<double>(), json.at("max_error").get<double>(),
                            json.at("samples").get<std::int64_t>()};
}

// The shortest text that reads back to the same value; a whole value may lose its ".0",
// which reads back as the same number.
void append_real(std::string& text, double x) {
  if (!std::isfinite(x)) {
    text += "null";  // unreadable as a point: the file is then rebuilt, never misread
    return;
  }
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
  text.append(buffer, result.ptr);
}

void append_point(std::string& text, const analysis::EastNorth& point) {
  text += '[';
  append_real(text, point.east);
  text += ',';
  append_real(text, point.north);
  text += ']';
}

// Points, with null at every break of a thinned path.
void append_points(std::string& text, std::span<const std::optional<analysis::EastNorth>> points) {
  text.reserve(text.size() + points.size() * 40);
  text += '[';
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) text += ',';
    if (points[i]) {
      append_point(text, *points[i]);
    } else {
      text += "null";
    }
  }
  text += ']';
}

void append_points(std::string& text, std::span<const analysis::EastNorth> points) {
  text.reserve(text.size() + points.size() * 40);
  text += '[';
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) text += ',';
    append_point(text, points[i]);
  }
  text += ']';
}

std::string track_text(const simplify::ThinnedTrack& track) {
  simplify::ThinnedTrack::State state = track.state();
  std::string text = "{\"tolerances\":" + json_text::compact(Json(state.tolerances)) + ",\"settled\":[";
  for (std::size_t k = 0; k < state.settled.size(); ++k) {
    if (k > 0) text += ',';
    append_points(text, state.settled[k]);
  }
  text += "],\"open\":";
  append_points(text, state.open);
  return text + "}";
}

// Builds the document like the DOM parser, except that the lists of points go straight into
// point lists: accum.path (version 3), accum.track.open, and each list of accum.track.settled,
// whose breaks are nulls.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::vector<analysis::EastNorth> path;  // accum.path
  bool saw_path = false;
  std::vector<analysis::EastNorth> open;  // accum.track.open
  std::vector<simplify::Path> settled;    // accum.track.settled
  bool saw_open = false;

  bool null() override {
    if (list_ == List::settled && !in_point_) {
      settled.back().emplace_back(std::nullopt);
      return true;
    }
    return value(Json(nullptr));
  }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override {
    return in_list() ? coordinate(static_cast<double>(v)) : value(Json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return in_list() ? coordinate(static_cast<double>(v)) : value(Json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return in_list() ? coordinate(v) : value(Json(v)); }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return open_container(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (in_list()) {
      if (in_point_) return false;
      in_point_ = true;
      filled_ = 0;
      return true;
    }
    if (at("accum", 2) && key_ == "path") return begin(List::path, saw_path);
    if (at("track", 3) && key_ == "open") return begin(List::open, saw_open);
    if (at("settled", 4) && stack_.back()->is_array()) {
      settled.emplace_back();
      list_ = List::settled;
      return true;
    }
    return open_container(Json::array());
  }
  bool end_array() override {
    if (in_point_) {
      in_point_ = false;
      if (filled_ != 2) return false;
      analysis::EastNorth point{point_[0], point_[1]};
      if (list_ == List::path) path.push_back(point);
      if (list_ == List::open) open.push_back(point);
      if (list_ == List::settled) settled.back().emplace_back(point);
      return true;
    }
    if (in_list()) {
      list_ = List::none;
      return true;
    }
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    throw ValueError(error.what());
  }

 private:
  enum class List { none, path, open, settled };

  bool in_list() const { return list_ != List::none; }
  // The innermost open container sits under `name` at this depth.
  bool at(std::string_view name, std::size_t depth) const { return stack_.size() == depth && names_.back() == name; }
  bool begin(List list, bool& seen) {
    list_ = list;
    seen = true;
    return true;
  }
  bool coordinate(double v) {
    if (!in_point_ || filled_ >= 2) return false;
    point_[filled_++] = v;
    return true;
  }
  // Any other value inside a list of points is not this layout.
  bool value(Json v) {
    if (in_list()) return false;
    place(std::move(v));
    return true;
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_object()) return &(top[key_] = std::move(v));
    top.push_back(std::move(v));
    return &top.back();
  }
  bool open_container(Json container) {
    // A file nested deeper than any outside text may be would be copied recursively below.
    if (in_list() || stack_.size() >= static_cast<std::size_t>(json_text::MAX_DEPTH)) return false;
    std::string name = stack_.empty() || !stack_.back()->is_object() ? std::string() : key_;
    stack_.push_back(place(std::move(container)));
    names_.push_back(std::move(name));
    return true;
  }
  bool close() {
    stack_.pop_back();
    names_.pop_back();
    return true;
  }

  std::vector<Json*> stack_;
  std::vector<std::string> names_;  // the key each open container sits under
  std::string key_;
  List list_ = List::none;
  bool in_point_ = false;
  int filled_ = 0;
  double point_[2] = {0, 0};
};

// The track a file holds: its saved state, or a version 3 file's whole path thinned afresh.
simplify::ThinnedTrack track_from(int version, const Json& body, Reader& reader) {
  simplify::ThinnedTrack track;
  if (version == ACCUM_VERSION_FULL_PATH) {
    if (!reader.saw_path) throw ValueError("not a map cache file");
    track.add(reader.path);
    return track;
  }
  const Json& saved = body.at("track");
  if (!reader.saw_open || !saved.is_object()) throw ValueError("not a map cache file");
  return simplify::ThinnedTrack::restore(
      {saved.at("tolerances").get<std::vector<double>>(), std::move(reader.settled), std::move(reader.open)});
}

}  // namespace

std::string accum_to_text(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits) {
  std::string text = "{\"v\":" + std::to_string(ACCUM_VERSION) + ",\"key\":" + json_text::compact(key.to_json()) +
                     ",\"edits\":" + (edits ? std::to_string(*edits) : "null") + ",\"accum\":{";
  text += "\"first_ts\":" + json_text::real(accum.first_ts);
  text += ",\"simulated\":" + std::string(accum.simulated ? "true" : "false");
  text += ",\"strong_n\":" + std::to_string(accum.strong_n);
  text += ",\"strong_total\":" + std::to_string(accum.strong_total);
  text += ",\"last_id\":" + std::to_string(accum.last_id);
  text += ",\"fit\":" + fit_text(accum.fit);
  text += ",\"track\":" + track_text(accum.track);
  text += ",\"grid\":" + json_text::compact(analysis::grid_state_to_json(accum.grid->state()));
  text += "}}";
  return text;
}

SavedAccum accum_from_text(std::string_view text) {
  Reader reader;
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) throw ValueError("not a map cache file");
  const Json& file = reader.root;
  if (!file.is_object()) throw ValueError("not a map cache file");
  const Json& version = file.value("v", Json());
  SavedAccum saved;
  if (version == Json(ACCUM_VERSION_FULL_PATH)) {
    saved.version = ACCUM_VERSION_FULL_PATH;
  } else if (version != Json(ACCUM_VERSION)) {
    throw ValueError("not a map cache file");
  }
  const Json& body = file.at("accum");
  saved.key = file.at("key");
  const Json& fingerprint = file.at(saved.version == ACCUM_VERSION ? "edits" : "rows");
  if (!fingerprint.is_null()) saved.fingerprint = fingerprint.get<std::int64_t>();
  MapAccumulator& accum = saved.accum;
  accum.first_ts = body.at("first_ts").get<double>();
  accum.simulated = body.at("simulated").get<bool>();
  accum.strong_n = body.at("strong_n").get<std::int64_t>();
  accum.strong_total = body.at("strong_total").get<std::int64_t>();
  // A file without the id of its newest row cannot be folded forward safely.
  accum.last_id = body.at("last_id").get<std::int64_t>();
  accum.fit = fit_from(body.at("fit"));
  accum.track = track_from(saved.version, body, reader);
  accum.grid = analysis::IncrementalGrid::restore(analysis::grid_state_from_json(body.at("grid")));
  return saved;
}

}  // namespace corvale::mapping
