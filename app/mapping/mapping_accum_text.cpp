#include "app/mapping/mapping_accum_text.h"

#include <charconv>
#include <cmath>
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

void append_path(std::string& text, const std::vector<analysis::EastNorth>& path) {
  text.reserve(text.size() + path.size() * 40);
  text += '[';
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) text += ',';
    text += '[';
    append_real(text, path[i].east);
    text += ',';
    append_real(text, path[i].north);
    text += ']';
  }
  text += ']';
}

// Builds the document like the DOM parser, except that the array under accum.path goes
// straight into `path` as points.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::vector<analysis::EastNorth> path;
  bool saw_path = false;

  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override {
    return in_path_ ? coordinate(static_cast<double>(v)) : value(Json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return in_path_ ? coordinate(static_cast<double>(v)) : value(Json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return in_path_ ? coordinate(v) : value(Json(v)); }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (in_path_) {
      if (in_point_) return false;
      in_point_ = true;
      filled_ = 0;
      return true;
    }
    if (stack_.size() == 2 && names_[1] == "accum" && key_ == "path") {
      in_path_ = saw_path = true;
      return true;
    }
    return open(Json::array());
  }
  bool end_array() override {
    if (in_point_) {
      in_point_ = false;
      if (filled_ != 2) return false;
      path.push_back({point_[0], point_[1]});
      return true;
    }
    if (in_path_) {
      in_path_ = false;
      return true;
    }
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    throw ValueError(error.what());
  }

 private:
  bool coordinate(double v) {
    if (!in_point_ || filled_ >= 2) return false;
    point_[filled_++] = v;
    return true;
  }
  // Any other value inside the path is not this layout.
  bool value(Json v) {
    if (in_path_) return false;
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
  bool open(Json container) {
    // A file nested deeper than any outside text may be would be copied recursively below.
    if (in_path_ || stack_.size() >= static_cast<std::size_t>(json_text::MAX_DEPTH)) return false;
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
  bool in_path_ = false;
  bool in_point_ = false;
  int filled_ = 0;
  double point_[2] = {0, 0};
};

}  // namespace

std::string accum_to_text(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> rows) {
  std::string text = "{\"v\":" + std::to_string(ACCUM_VERSION) + ",\"key\":" + json_text::compact(key.to_json()) +
                     ",\"rows\":" + (rows ? std::to_string(*rows) : "null") + ",\"accum\":{";
  text += "\"first_ts\":" + json_text::real(accum.first_ts);
  text += ",\"simulated\":" + std::string(accum.simulated ? "true" : "false");
  text += ",\"strong_n\":" + std::to_string(accum.strong_n);
  text += ",\"strong_total\":" + std::to_string(accum.strong_total);
  text += ",\"last_id\":" + std::to_string(accum.last_id);
  text += ",\"fit\":" + fit_text(accum.fit);
  text += ",\"path\":";
  append_path(text, accum.path);
  text += ",\"grid\":" + json_text::compact(analysis::grid_state_to_json(accum.grid->state()));
  text += "}}";
  return text;
}

SavedAccum accum_from_text(std::string_view text) {
  Reader reader;
  if (!Json::sax_parse(text.begin(), text.end(), &reader) || !reader.saw_path) {
    throw ValueError("not a map cache file");
  }
  const Json& file = reader.root;
  if (!file.is_object() || file.value("v", Json()) != Json(ACCUM_VERSION)) throw ValueError("not a map cache file");
  const Json& body = file.at("accum");
  SavedAccum saved;
  saved.key = file.at("key");
  const Json& rows = file.at("rows");
  if (!rows.is_null()) saved.rows = rows.get<std::int64_t>();
  MapAccumulator& accum = saved.accum;
  accum.first_ts = body.at("first_ts").get<double>();
  accum.simulated = body.at("simulated").get<bool>();
  accum.strong_n = body.at("strong_n").get<std::int64_t>();
  accum.strong_total = body.at("strong_total").get<std::int64_t>();
  // A file without the id of its newest row cannot be folded forward safely.
  accum.last_id = body.at("last_id").get<std::int64_t>();
  accum.fit = fit_from(body.at("fit"));
  accum.path = std::move(reader.path);
  accum.grid = analysis::IncrementalGrid::restore(analysis::grid_state_from_json(body.at("grid")));
  return saved;
}

}  // namespace corvale::mapping
