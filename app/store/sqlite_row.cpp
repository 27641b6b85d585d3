/*
 * Implements the checked conversions of SQL values and the lookup of row columns by name or
 * position. A Value converts itself on request: null gives an absent result, a compatible kind is
 * converted, and anything else ends in detail::wrong_kind, which throws. A Row pairs its own
 * values with a shared Columns, which turns a name into a position; the row's operators then throw
 * on a miss, while find returns a null pointer.
 */
#include "app/store/sqlite_row.h"

#include <cmath>

#include "app/base/json_text.h"
#include "app/base/num_text.h"

namespace corvale::sqlite {
namespace {

// Only A to Z are folded, independent of locale; bytes of non-ASCII letters must match exactly.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Follows the order of alternatives in Value::Data, as the switch in to_json() does.
std::string_view kind_name(const Value::Data& data) {
  switch (data.index()) {
    case 0:
      return "null";
    case 1:
      return "integer";
    case 2:
      return "real";
    case 3:
      return "text";
    default:
      return "blob";
  }
}

[[noreturn]] void wrong_kind(const Value::Data& data, std::string_view wanted) {
  detail::wrong_kind(kind_name(data), wanted);
}

}  // namespace

namespace detail {

std::optional<std::int64_t> whole_number(double value) {
  // Gives 3 for 3.0 and nothing for 3.5. NaN is unequal to itself, so it is absent here too; the
  // range is left to truncate_to_integer.
  if (std::trunc(value) != value) return std::nullopt;
  return num_text::truncate_to_integer(value);
}

void wrong_kind(std::string_view have, std::string_view wanted) {
  // Reading "abc" with integer() gives "an SQL text value read as an integer".
  throw TypeError("an SQL " + std::string(have) + " value read as " + std::string(wanted));
}

}  // namespace detail

Value Value::from_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return Value();
    case Json::value_t::boolean:
      return Value(value.get<bool>());
    case Json::value_t::number_integer:
      return Value(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto n = value.get<std::uint64_t>();
      // SQLite integers are signed 64-bit. A larger number becomes a real and may lose digits:
      // 18446744073709551615 is stored as 18446744073709551616.0, where a plain cast would give
      // -1.
      if (n > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(n));
      return Value(static_cast<std::int64_t>(n));
    }
    case Json::value_t::number_float:
      return Value(value.get<double>());
    case Json::value_t::string:
      return Value(value.get<std::string>());
    default:
      return Value(json_text::compact(value));
  }
}

std::optional<double> Value::real() const {
  if (is_null()) return std::nullopt;
  // Integers beyond 2^53 may be rounded, since a double has 53 bits of precision.
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&data_)) return *d;
  wrong_kind(data_, "a real");
}

std::optional<std::int64_t> Value::integer() const {
  if (is_null()) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (const auto* d = std::get_if<double>(&data_)) {
    // A real without a whole value falls through to the error: 2.0 reads as 2, but 2.5 throws
    // rather than being cut to 2.
    if (auto whole = detail::whole_number(*d)) return whole;
  }
  wrong_kind(data_, "an integer");
}

std::optional<std::string> Value::text() const {
  if (is_null()) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&data_)) return *s;
  if (const auto* b = std::get_if<Blob>(&data_)) return b->bytes;
  wrong_kind(data_, "a text");
}

std::string Value::text_or(std::string fallback) const {
  auto value = text();
  // The fallback replaces only null; an empty text is returned as it is, and a number still
  // throws.
  return value ? std::move(*value) : std::move(fallback);
}

// Not a full inverse of from_json: true comes back as 1, and a list or object comes back as a
// string holding its JSON text, which is not parsed.
Json Value::to_json() const {
  switch (data_.index()) {
    case 0:
      return Json();
    case 1:
      return Json(std::get<std::int64_t>(data_));
    case 2:
      return Json(std::get<double>(data_));
    case 3:
      return Json(std::get<std::string>(data_));
    default:
      wrong_kind(data_, "JSON");
  }
}

Columns::Columns(std::vector<std::string> names) : names_(std::move(names)) {
  if (names_.size() <= SCAN_LIMIT) return;
  // emplace keeps the first entry for a repeated name, so the index agrees with the scan: for
  // "id", "name", "id" the name "id" means position 0. Up to 12 columns the index stays empty.
  for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], i);
}

std::optional<std::size_t> Columns::find(std::string_view name) const {
  // A few columns are found faster by looking than by hashing the name.
  if (names_.size() <= SCAN_LIMIT) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return i;
    }
  } else if (auto found = index_.find(name); found != index_.end()) {
    return found->second;
  }
  // Reached only when no name matches exactly, so an exact match wins over an earlier one in
  // another case: with "Id", "id", asking for "id" gives 1 and "ID" gives 0.
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (same_ignoring_case(names_[i], name)) return i;
  }
  return std::nullopt;
}

Row::Row(std::shared_ptr<const Columns> columns, std::vector<Value> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

const Value& Row::operator[](std::size_t position) const {
  if (position >= values_.size()) {
    throw ColumnError("no column at position " + std::to_string(position) + " of a row of " +
                      std::to_string(values_.size()));
  }
  return values_[position];
}

const Value& Row::operator[](int position) const {
  // Checked before the cast, which would turn -1 into a huge position and a misleading message.
  if (position < 0) throw ColumnError("no column at position " + std::to_string(position));
  return (*this)[static_cast<std::size_t>(position)];
}

const Value& Row::operator[](std::string_view column) const {
  const Value* value = find(column);
  if (value == nullptr) throw ColumnError("no such column in this row: " + std::string(column));
  return *value;
}

const Value* Row::find(std::string_view column) const {
  auto position = columns_->find(column);
  // The pointer leads into this row's own values and is good only while the row lives. The size
  // check covers a row with fewer values than names.
  return position && *position < values_.size() ? &values_[*position] : nullptr;
}

Json Row::to_json() const {
  Json object = Json::object();
  // A repeated column name keeps its last value here, while find() returns the first.
  for (std::size_t i = 0; i < values_.size(); ++i) object[columns_->names()[i]] = values_[i].to_json();
  return object;
}

}  // namespace corvale::sqlite
