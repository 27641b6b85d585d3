/*
 * Writes a grid state as JSON and reads it back. Reading goes through a Reader per object, which
 * checks that each member is present and of the right type and throws AnalysisError naming the
 * place. The extra-field list ties the two directions together: extras are held by index in memory
 * but by field name in the JSON, so the list must be known before any bucket can be read.
 */
#include "analysis/grid_state.h"

#include <limits>
#include <string>

#include "analysis/error.h"

namespace analysis {
namespace {

using corvale::Json;

// An absent value is written as null, not left out, because the reader insists on finding the key.
Json optional_real(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

Json bucket_to_json(const BucketState& b, const std::vector<std::string>& fields) {
  Json extra_sum = Json::object(), extra_n = Json::object();
  // Index k of a bucket's extras belongs to fields[k]. Names must differ, since two equal ones
  // would share a key and the size check in read_extras would then refuse the saved state. at()
  // throws when a bucket holds fewer extras than there are fields.
  for (std::size_t k = 0; k < fields.size(); ++k) {
    extra_sum[fields[k]] = b.extra_sum.at(k);
    extra_n[fields[k]] = b.extra_n.at(k);
  }
  return Json{{"ix", b.ix},
              {"iy", b.iy},
              {"samples", b.samples},
              {"good", b.good},
              {"marginal", b.marginal},
              {"bad", b.bad},
              {"sat_sum", b.sat_sum},
              {"sat_n", b.sat_n},
              {"extra_sum", std::move(extra_sum)},
              {"extra_n", std::move(extra_n)},
              {"visits", b.visits},
              {"last_ts", optional_real(b.last_ts)}};
}

// Reads members of one JSON object, naming the object in every failure.
class Reader {
 public:
  // Keeps a reference to the JSON, which must outlive the reader. `where` starts each message, as
  // in: saved grid state: buckets[2] has no "ix".
  Reader(const Json& json, std::string where) : json_(json), where_(std::move(where)) {
    if (!json_.is_object()) fail("is not an object");
  }

  const Json& member(const char* key) const {
    auto it = json_.find(key);
    if (it == json_.end()) fail(std::string("has no \"") + key + "\"");
    return *it;
  }

  double real(const char* key) const { return as_real(member(key), key); }

  // Null means no value, but a missing key is still a failure.
  std::optional<double> optional_real(const char* key) const {
    const Json& value = member(key);
    if (value.is_null()) return std::nullopt;
    return as_real(value, key);
  }

  std::int64_t integer(const char* key) const { return as_integer(member(key), key); }

  double as_real(const Json& value, const std::string& what) const {
    // Whole numbers pass as well, so a 2 in the text reads as 2.0.
    if (!value.is_number()) fail(what + " is not a number");
    return value.get<double>();
  }

  std::int64_t as_integer(const Json& value, const std::string& what) const {
    // A real is refused even when it is whole, such as 3.0. Unsigned values need the second test:
    // 9223372036854775808 is an integer but one above the int64 maximum, and converting it would
    // not keep its value.
    bool fits = value.is_number_integer() &&
                (!value.is_number_unsigned() ||
                 value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits) fail(what + " is not a whole number");
    return value.get<std::int64_t>();
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw AnalysisError("saved grid state: " + where_ + " " + what);
  }

 private:
  const Json& json_;
  std::string where_;
};

std::vector<std::string> read_fields(const Reader& grid) {
  const Json& names = grid.member("extra_fields");
  if (!names.is_array()) grid.fail("extra_fields is not a list");
  std::vector<std::string> fields;
  for (const Json& name : names) {
    if (!name.is_string()) grid.fail("extra_fields holds a name that is not text");
    fields.push_back(name.get<std::string>());
  }
  return fields;
}

std::vector<Outage> read_outages(const Reader& grid, const Json& json) {
  std::vector<Outage> outages;
  // The one optional member: a state without it reads as having no outages, while a present value
  // of another type, null included, fails below.
  if (!json.contains("outages")) return outages;
  const Json& list = grid.member("outages");
  if (!list.is_array()) grid.fail("outages is not a list");
  for (const Json& pair : list) {
    if (!pair.is_array() || pair.size() != 2) grid.fail("outages holds an entry that is not [start, end]");
    outages.push_back(Outage{grid.as_real(pair[0], "an outage start"), grid.as_real(pair[1], "an outage end")});
  }
  return outages;
}

// extra_sum / extra_n: one entry per field, no other names.
template <class Value, class Read>
std::vector<Value> read_extras(const Reader& bucket, const char* key, const std::vector<std::string>& fields,
                               Read read) {
  const Json& object = bucket.member(key);
  // Equal sizes here and a successful lookup of each distinct field below together rule out other
  // names. For fields a and b, an object with a and c passes the size test and then fails on b.
  if (!object.is_object() || object.size() != fields.size()) {
    bucket.fail(std::string(key) + " does not hold exactly the extra fields");
  }
  std::vector<Value> values;
  values.reserve(fields.size());
  for (const std::string& field : fields) {
    auto it = object.find(field);
    if (it == object.end()) bucket.fail(std::string(key) + " has no \"" + field + "\"");
    // The label joins both names, so a bad value is reported as extra_sum.name, not just by its
    // field.
    values.push_back(read(*it, std::string(key) + "." + field));
  }
  return values;
}

BucketState read_bucket(const Json& json, std::size_t index, const std::vector<std::string>& fields) {
  Reader b(json, "buckets[" + std::to_string(index) + "]");
  // Filled by position, so this order must follow the member order of BucketState. Braces evaluate
  // left to right, so with several bad members the first in this list is the one reported.
  BucketState bucket{b.integer("ix"),       b.integer("iy"),  b.integer("samples"), b.integer("good"),
                     b.integer("marginal"), b.integer("bad"), b.real("sat_sum"),    b.integer("sat_n")};
  bucket.extra_sum = read_extras<double>(b, "extra_sum", fields,
                                         [&](const Json& v, const std::string& what) { return b.as_real(v, what); });
  bucket.extra_n = read_extras<std::int64_t>(
      b, "extra_n", fields, [&](const Json& v, const std::string& what) { return b.as_integer(v, what); });
  bucket.visits = b.integer("visits");
  bucket.last_ts = b.optional_real("last_ts");
  return bucket;
}

}  // namespace

Json grid_state_to_json(const GridState& state) {
  Json outages = Json::array();
  for (const Outage& o : state.outages) outages.push_back(Json::array({o.start, o.end}));
  Json buckets = Json::array();
  for (const BucketState& b : state.buckets) buckets.push_back(bucket_to_json(b, state.extra_fields));
  return Json{{"cell_size", state.cell_size},
              {"extra_fields", state.extra_fields},
              {"visit_gap_s", state.visit_gap_s},
              {"outages", std::move(outages)},
              {"total", state.total},
              {"last_ts", optional_real(state.last_ts)},
              {"buckets", std::move(buckets)}};
}

GridState grid_state_from_json(const Json& json) {
  Reader grid(json, "the grid");
  GridState state;
  state.cell_size = grid.real("cell_size");
  // Must come before the buckets, whose extras are matched against these names and put in this
  // order.
  state.extra_fields = read_fields(grid);
  state.visit_gap_s = grid.real("visit_gap_s");
  state.outages = read_outages(grid, json);
  state.total = grid.integer("total");
  state.last_ts = grid.optional_real("last_ts");
  const Json& buckets = grid.member("buckets");
  if (!buckets.is_array()) grid.fail("buckets is not a list");
  // Loops by index so that a failure can name the bucket. A throw here discards the whole state,
  // so the caller gets no half-read grid.
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    state.buckets.push_back(read_bucket(buckets[i], i, state.extra_fields));
  }
  return state;
}

}  // namespace analysis
