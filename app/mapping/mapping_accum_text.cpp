/*
 * Turns a map accumulator into the content of its cache file and back. Writing sends one line of
 * JSON text with the counters, the grid and the point counts, then the points as raw reals through
 * a buffer. Reading takes the first line and branches: a current header tells how many points to
 * take from the rest of the stream, while other content is parsed whole as a single JSON text of
 * an older layout. Nothing in the binary part marks where a track begins, so header, writer and
 * reader must walk robots, tolerances and open chunks in the same order. Content that does not fit
 * ends in an exception, never in a half-filled result.
 */
#include "app/mapping/mapping_accum_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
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

// Null gives back the absent fit that fit_text wrote. A missing member throws from at(), so a
// partial fit is refused, not filled with zeros.
std::optional<analysis::FrameFit> fit_from(const Json& json) {
  if (json.is_null()) return std::nullopt;
  return analysis::FrameFit{json.at("offset_east").get<double>(), json.at("offset_north").get<double>(),
                            json.at("rms").get<double>(), json.at("max_error").get<double>(),
                            json.at("samples").get<std::int64_t>()};
}

constexpr std::size_t REAL_BYTES = 8;
constexpr std::size_t POINT_BYTES = 2 * REAL_BYTES;
// 65536 bytes hold exactly 4096 points of 16 bytes, so the writer's buffer fills to its reserved
// size and is flushed without growing.
constexpr std::size_t BUFFER_BYTES = std::size_t{1} << 16;

void put_real(char* out, double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  for (std::size_t i = 0; i < REAL_BYTES; ++i) out[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

double get_real(const char* in) {
  std::uint64_t bits = 0;
  // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would otherwise
  // widen as a negative number and set all the higher bits.
  for (std::size_t i = 0; i < REAL_BYTES; ++i) bits |= std::uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return std::bit_cast<double>(bits);
}

// Points handed to the sink a buffer at a time.
class PointWriter {
 public:
  // The sink is held by reference and must outlive the writer. There is no flush on destruction,
  // so the owner has to call flush() after the last point.
  explicit PointWriter(const ByteSink& sink) : sink_(sink) { buffer_.reserve(BUFFER_BYTES); }
  void point(const std::optional<analysis::EastNorth>& point) {
    // A break has no coordinates but still takes a full 16 bytes, so a count of list entries is
    // enough to find the end of a list.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    char bytes[POINT_BYTES];
    put_real(bytes, point ? point->east : nan);
    put_real(bytes + REAL_BYTES, point ? point->north : nan);
    buffer_.append(bytes, POINT_BYTES);
    if (buffer_.size() >= BUFFER_BYTES) flush();
  }
  void flush() {
    if (!buffer_.empty()) sink_(buffer_);
    buffer_.clear();
  }

 private:
  const ByteSink& sink_;
  std::string buffer_;
};

// The content of a file a buffer at a time: the first line, then points.
class ByteReader {
 public:
  // The source is held by reference and must outlive the reader. The buffer is resized, not just
  // reserved, because the source writes straight into its elements.
  ByteReader(const ByteSource& source, std::size_t max_bytes) : source_(source), max_bytes_(max_bytes) {
    buffer_.resize(BUFFER_BYTES);
  }

  // Up to the first newline, which is taken and left out; the whole content when there is none.
  std::string line(bool& ended) {
    std::string text;
    // A line longer than the buffer is gathered over several refills; without a newline in the
    // buffer the search ends at `end` and all of it is taken.
    while (fill()) {
      const char* begin = buffer_.data() + at_;
      const char* end = buffer_.data() + size_;
      const char* newline = std::find(begin, end, '\n');
      text.append(begin, newline);
      at_ += static_cast<std::size_t>(newline - begin);
      if (newline != end) {
        // Steps over the newline, so the next read starts at the first byte of the first point.
        ++at_;
        ended = true;
        return text;
      }
    }
    ended = false;
    return text;
  }

  // The header has any length, so a point can straddle two buffers. With 6 bytes left of the 16
  // wanted, the first pass copies 6, the refill follows, and the second pass copies 10.
  void exact(char* out, std::size_t count) {
    while (count > 0) {
      if (!fill()) throw ValueError("the map cache file ends early");
      std::size_t taken = std::min(count, size_ - at_);
      std::copy_n(buffer_.data() + at_, taken, out);
      at_ += taken;
      out += taken;
      count -= taken;
    }
  }

  // Looking for the end may pull the next buffer from the source, but takes no byte from it: what
  // was read stays for the next call.
  bool at_end() { return !fill(); }

  std::string rest() {
    std::string text;
    while (fill()) {
      text.append(buffer_.data() + at_, size_ - at_);
      at_ = size_;
    }
    return text;
  }

 private:
  // Refills only when every byte has been taken, so nothing unread is overwritten. Afterwards true
  // means at least one byte is waiting at `at_`.
  bool fill() {
    if (at_ < size_) return true;
    at_ = 0;
    size_ = source_(buffer_.data(), buffer_.size());
    total_ += size_;
    // The total is checked before the new bytes are handed out, so an oversized file is stopped
    // within one buffer of the limit. Content of exactly `max_bytes_` still passes.
    if (total_ > max_bytes_) throw ValueError("the map cache file is larger than any map");
    return size_ > 0;
  }

  const ByteSource& source_;
  std::size_t max_bytes_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  std::size_t total_ = 0;
};

std::optional<analysis::EastNorth> read_point(ByteReader& in) {
  char bytes[POINT_BYTES];
  in.exact(bytes, POINT_BYTES);
  const double east = get_real(bytes);
  const double north = get_real(bytes + REAL_BYTES);
  // Only two NaN together mean a break. A single NaN, or an infinity, falls through to the next
  // test and is refused.
  if (std::isnan(east) && std::isnan(north)) return std::nullopt;
  if (!std::isfinite(east) || !std::isfinite(north)) throw ValueError("the map cache file holds a point off the map");
  return analysis::EastNorth{east, north};
}

std::size_t count_of(const Json& value, std::size_t most) {
  const auto count = value.get<std::int64_t>();
  // The sign is tested before the cast: -1 would turn into 2^64 - 1, which a very large `most`
  // could let through.
  if (count < 0 || static_cast<std::uint64_t>(count) > most) throw ValueError("not a map cache file");
  return static_cast<std::size_t>(count);
}

// Builds the document like the DOM parser, except that the lists of points go straight into
// point lists: accum.path (version 3), accum.track.open, and each list of accum.track.settled,
// whose breaks are nulls.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::vector<analysis::EastNorth> path;  // accum.path
  // The path never reaches `root`, so this flag is what tells an empty list from a missing one;
  // `saw_open` does the same for the open chunk.
  bool saw_path = false;
  std::vector<analysis::EastNorth> open;  // accum.track.open
  std::vector<simplify::Path> settled;    // accum.track.settled
  bool saw_open = false;

  bool null() override {
    // Between points of a settled list a null is a break. Inside a point it goes on to value(),
    // which refuses it.
    if (list_ == List::settled && !in_point_) {
      settled.back().emplace_back(std::nullopt);
      return true;
    }
    return value(Json(nullptr));
  }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override {
    // A whole coordinate may stand in the text without a decimal point, so integers are taken as
    // reals inside a list and keep their integer type elsewhere.
    return in_list() ? coordinate(static_cast<double>(v)) : value(Json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return in_list() ? coordinate(static_cast<double>(v)) : value(Json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return in_list() ? coordinate(v) : value(Json(v)); }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  // JSON text has no binary values. As with the other handlers, false stops the parse, and
  // read_single_path turns that into a ValueError.
  bool binary(binary_t&) override { return false; }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return open_container(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    // Inside a list of points an array can only be a point, and a point cannot hold another array.
    if (in_list()) {
      if (in_point_) return false;
      in_point_ = true;
      filled_ = 0;
      return true;
    }
    // The depth counts the open containers: the root object is 1, `accum` 2, `track` 3 and
    // `settled` 4. Testing it with the name keeps a same-named key elsewhere in the file from
    // being taken for a list of points.
    if (at("accum", 2) && key_ == "path") return begin(List::path, saw_path);
    if (at("track", 3) && key_ == "open") return begin(List::open, saw_open);
    // The outer `settled` array is an ordinary container and stays empty in `root`; each array
    // directly inside it starts one tolerance's list here.
    if (at("settled", 4) && stack_.back()->is_array()) {
      settled.emplace_back();
      list_ = List::settled;
      return true;
    }
    return open_container(Json::array());
  }
  bool end_array() override {
    // Closes from the inside out: a point first, then its list, then an ordinary container. A
    // point with one coordinate is refused here, one with three already in coordinate().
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
    // Throwing keeps the parser's message, which a plain false would lose.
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
  // Stores a value in the innermost open container and returns where it now lives. Those addresses
  // stay good on the stack because a container gets its next child only after the previous one is
  // closed, so growth moves only closed siblings.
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
    // `key_` still holds an older key when the container is the root or an array element, so those
    // get an empty name and cannot match in at().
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

  // Points into `root`, outermost first, and is pushed and popped together with `names_`.
  std::vector<Json*> stack_;
  std::vector<std::string> names_;  // the key each open container sits under
  std::string key_;
  List list_ = List::none;
  bool in_point_ = false;
  int filled_ = 0;
  double point_[2] = {0, 0};
};

// The one track of a file of the layouts before robots had a track each: its saved state, or a
// version 3 file's whole path thinned afresh.
simplify::ThinnedTrack single_track(int version, const Json& body, Reader& reader, std::size_t budget) {
  simplify::ThinnedTrack track(budget);
  if (version == ACCUM_VERSION_FULL_PATH) {
    if (!reader.saw_path) throw ValueError("not a map cache file");
    track.add(reader.path);
    return track;
  }
  const Json& saved = body.at("track");
  if (!reader.saw_open || !saved.is_object()) throw ValueError("not a map cache file");
  // These files have no record of spent tolerances, so each settled list gets an absent entry. The
  // size must be taken before `settled` is moved away below.
  std::vector<std::optional<std::size_t>> spent(reader.settled.size());
  return simplify::ThinnedTrack::restore(
      {saved.at("tolerances").get<std::vector<double>>(), std::move(reader.settled), std::move(spent),
       std::move(reader.open)},
      budget);
}

// Reads what the layouts share. `saved.version` must be set before the call, as it decides which
// member holds the fingerprint.
void read_counters(const Json& file, SavedAccum& saved) {
  const Json& body = file.at("accum");
  saved.key = file.at("key");
  const Json& fingerprint = file.at(saved.version == ACCUM_VERSION_FULL_PATH ? "rows" : "edits");
  if (!fingerprint.is_null()) saved.fingerprint = fingerprint.get<std::int64_t>();
  MapAccumulator& accum = saved.accum;
  accum.first_ts = body.at("first_ts").get<double>();
  accum.simulated = body.at("simulated").get<bool>();
  accum.strong_n = body.at("strong_n").get<std::int64_t>();
  accum.strong_total = body.at("strong_total").get<std::int64_t>();
  // A file without the id of its newest row cannot be folded forward safely.
  accum.last_id = body.at("last_id").get<std::int64_t>();
  accum.fit = fit_from(body.at("fit"));
  accum.grid = analysis::IncrementalGrid::restore(analysis::grid_state_from_json(body.at("grid")));
}

// A file of version 3 or 4: all JSON text, one path.
SavedAccum read_single_path(std::string_view text, std::size_t budget) {
  Reader reader;
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) throw ValueError("not a map cache file");
  const Json& file = reader.root;
  if (!file.is_object()) throw ValueError("not a map cache file");
  const Json& version = file.value("v", Json());
  SavedAccum saved;
  // Comparing as JSON values lets a missing version, or one that is text, simply match nothing.
  if (version == Json(ACCUM_VERSION_FULL_PATH)) {
    saved.version = ACCUM_VERSION_FULL_PATH;
  } else if (version == Json(ACCUM_VERSION_TEXT_PATH)) {
    saved.version = ACCUM_VERSION_TEXT_PATH;
  } else {
    throw ValueError("not a map cache file");
  }
  read_counters(file, saved);
  const Json& key = saved.key;
  if (!key.is_array() || key.size() < 2 || !key[1].is_string()) throw ValueError("not a map cache file");
  const std::string serial = key[1].get<std::string>();
  if (serial.empty()) throw ValueError("a map of every robot of the single-path layout is built again");
  std::vector<RobotTracks::Robot> robots;
  // The file's track does not name its robot, so the serial comes from the second item of the key.
  robots.push_back({serial, single_track(saved.version, file.at("accum"), reader, budget)});
  saved.accum.tracks = RobotTracks::restore(std::move(robots), budget);
  return saved;
}

// The text must hold no newline of its own, since read_accum ends the header at the first one.
std::string header_text(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits) {
  std::string text = "{\"v\":" + std::to_string(ACCUM_VERSION) + ",\"key\":" + json_text::compact(key.to_json()) +
                     ",\"edits\":" + (edits ? std::to_string(*edits) : "null") + ",\"accum\":{";
  text += "\"first_ts\":" + json_text::real(accum.first_ts);
  text += ",\"simulated\":" + std::string(accum.simulated ? "true" : "false");
  text += ",\"strong_n\":" + std::to_string(accum.strong_n);
  text += ",\"strong_total\":" + std::to_string(accum.strong_total);
  text += ",\"last_id\":" + std::to_string(accum.last_id);
  text += ",\"fit\":" + fit_text(accum.fit);
  text += ",\"tolerances\":" + json_text::compact(Json(simplify::ThinnedTrack::tolerances()));
  const std::size_t budget = accum.tracks.budget();
  text += ",\"budget\":" + (budget == simplify::NO_BUDGET ? std::string("null") : std::to_string(budget));
  Json tracks = Json::array();
  for (const RobotTracks::Robot& robot : accum.tracks.robots()) {
    Json settled = Json::array();
    Json spent = Json::array();
    for (std::size_t k = 0; k < robot.track.settled().size(); ++k) {
      // Counts entries, breaks included: three points, a break and two points count as 6 and take
      // 96 bytes in the binary part.
      settled.push_back(robot.track.settled()[k].size());
      spent.push_back(robot.track.spent(k) ? Json(robot.track.settled_points(k)) : Json(nullptr));
    }
    tracks.push_back({{"serial", robot.serial},
                      {"settled", std::move(settled)},
                      {"spent", std::move(spent)},
                      {"open", robot.track.open().size()}});
  }
  text += ",\"tracks\":" + json_text::compact(tracks);
  text += ",\"grid\":" + json_text::compact(analysis::grid_state_to_json(accum.grid->state()));
  text += "}}";
  return text;
}

}  // namespace

void write_accum(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits,
                 const ByteSink& sink) {
  sink(header_text(key, accum, edits));
  sink("\n");
  PointWriter points(sink);
  for (const RobotTracks::Robot& robot : accum.tracks.robots()) {
    for (const simplify::Path& path : robot.track.settled()) {
      for (const auto& point : path) points.point(point);
    }
    for (const analysis::EastNorth& point : robot.track.open()) points.point(point);
  }
  // Sends the last part-filled buffer; without it up to 65520 bytes of points would be missing
  // from the file.
  points.flush();
}

std::string accum_bytes(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits) {
  std::string bytes;
  write_accum(key, accum, edits, [&bytes](std::string_view piece) { bytes += piece; });
  return bytes;
}

SavedAccum read_accum(const ByteSource& source, std::size_t budget, std::size_t max_bytes) {
  ByteReader in(source, max_bytes);
  bool has_points = false;
  std::string head = in.line(has_points);
  // With no newline the whole content is already in `head`, which only an older all-text layout
  // can be.
  if (!has_points) return read_single_path(head, budget);
  Json file;
  try {
    file = json_text::parse(head);
  } catch (const std::exception&) {
    // A failed parse is not yet an error: the first line of a JSON text spread over several lines
    // is incomplete by itself. Null fails the object test below and leads to the older reader.
    file = nullptr;
  }
  // Text of an older layout that holds a newline.
  if (!file.is_object() || file.value("v", Json()) != Json(ACCUM_VERSION)) {
    return read_single_path(head + "\n" + in.rest(), budget);
  }
  // Lets go of the header text, grid included, before the points are read; `file` has its own copy
  // of the values.
  head = std::string();
  SavedAccum saved;
  read_counters(file, saved);
  const Json& body = file.at("accum");
  const auto tolerances = body.at("tolerances").get<std::vector<double>>();
  const Json& saved_budget = body.at("budget");
  // A path of a larger budget could be due at a tolerance the file has spent.
  if (!saved_budget.is_null() && count_of(saved_budget, simplify::NO_BUDGET) < budget) {
    throw ValueError("the map cache file was thinned for a smaller path");
  }
  // No count may name more points than the file could hold.
  const std::size_t most = max_bytes / POINT_BYTES;
  std::vector<RobotTracks::Robot> robots;
  for (const Json& entry : body.at("tracks")) {
    const Json& counts = entry.at("settled");
    const Json& spent = entry.at("spent");
    if (!counts.is_array() || counts.size() != tolerances.size()) throw ValueError("not a map cache file");
    if (!spent.is_array() || spent.size() != tolerances.size()) throw ValueError("not a map cache file");
    simplify::ThinnedTrack::State state{tolerances, {}, {}, {}};
    for (const Json& points : spent) {
      // The bound is not `most` here, because the points counted at a spent tolerance are not in
      // the file.
      state.spent.push_back(points.is_null() ? std::nullopt : std::optional(count_of(points, simplify::NO_BUDGET)));
    }
    for (const Json& count : counts) {
      simplify::Path& path = state.settled.emplace_back();
      const std::size_t n = count_of(count, most);
      // The count is only a claim until the points arrive, so at most 65536 entries are reserved
      // ahead; a short file then throws in read_point before the list grows large.
      path.reserve(std::min(n, BUFFER_BYTES));
      for (std::size_t i = 0; i < n; ++i) path.push_back(read_point(in));
    }
    const std::size_t open = count_of(entry.at("open"), simplify::CHUNK);
    for (std::size_t i = 0; i < open; ++i) {
      std::optional<analysis::EastNorth> point = read_point(in);
      if (!point) throw ValueError("the map cache file breaks an open chunk");
      state.open.push_back(*point);
    }
    robots.push_back(
        {entry.at("serial").get<std::string>(), simplify::ThinnedTrack::restore(std::move(state), budget)});
  }
  // Bytes left over mean that the counts and the points disagree, so the tracks read so far cannot
  // be relied on.
  if (!in.at_end()) throw ValueError("the map cache file goes on past its tracks");
  saved.accum.tracks = RobotTracks::restore(std::move(robots), budget);
  return saved;
}

SavedAccum accum_from_bytes(std::string_view bytes, std::size_t budget) {
  return read_accum(
      [&bytes](char* buffer, std::size_t size) {
        // Each call cuts what it copied off the front of the view, so the next goes on from there.
        // Once the view is empty it answers 0, which the reader takes as the end.
        const std::size_t taken = std::min(size, bytes.size());
        std::copy_n(bytes.data(), taken, buffer);
        bytes.remove_prefix(taken);
        return taken;
      },
      budget);
}

}  // namespace corvale::mapping
