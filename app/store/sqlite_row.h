// One value of an SQL row and the row itself, as every reader of the recording receives them,
// addressed by column name and by position. Rows are plain values that own their data and may be
// copied and kept on any thread. Asking for a column the statement did not select throws
// ColumnError; reading a value as the wrong kind throws TypeError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json.h"

namespace corvale::sqlite {

// A row asked for a column it does not have.
class ColumnError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "column"; }
};

// Bytes stored as a BLOB, kept apart from TEXT so a payload never passes for a text.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

class Value {
 public:
  using Data = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

  Value() = default;
  Value(std::nullopt_t) {}
  Value(std::nullptr_t) {}
  Value(std::monostate) {}
  Value(int v) : data_(static_cast<std::int64_t>(v)) {}
  Value(long v) : data_(static_cast<std::int64_t>(v)) {}
  Value(long long v) : data_(static_cast<std::int64_t>(v)) {}
  Value(unsigned v) : data_(static_cast<std::int64_t>(v)) {}
  // Counts and sizes; beyond the signed 64-bit range they would not be stored faithfully.
  Value(unsigned long v) : data_(static_cast<std::int64_t>(v)) {}
  Value(unsigned long long v) : data_(static_cast<std::int64_t>(v)) {}
  Value(bool v) : data_(static_cast<std::int64_t>(v ? 1 : 0)) {}
  Value(double v) : data_(v) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(Blob v) : data_(std::move(v)) {}
  template <typename T>
  Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }

  // A JSON scalar as SQLite stores it: null, 1/0 for booleans, integers, reals, texts;
  // an object or a list as its compact JSON text.
  static Value from_json(const Json& value);

  const Data& data() const { return data_; }
  bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  bool is_integer() const { return std::holds_alternative<std::int64_t>(data_); }
  bool is_real() const { return std::holds_alternative<double>(data_); }
  bool is_text() const { return std::holds_alternative<std::string>(data_); }
  bool is_blob() const { return std::holds_alternative<Blob>(data_); }

  // Absent for null. An integer reads as a real; a real with no fraction as an integer;
  // a text or a blob as neither.
  std::optional<double> real() const;
  std::optional<std::int64_t> integer() const;
  // Absent for null; a text, or a blob's bytes. Numbers are not texts.
  std::optional<std::string> text() const;
  // The same with a default for null, for readers that look a value up with a fallback.
  double real_or(double fallback) const { return real().value_or(fallback); }
  std::int64_t integer_or(std::int64_t fallback) const { return integer().value_or(fallback); }
  std::string text_or(std::string fallback) const;

  // null, integer, real or text; a blob has no JSON form and throws TypeError.
  Json to_json() const;

  bool operator==(const Value&) const = default;

 private:
  Data data_;
};

// The column names of one result (as the statement named them), shared by its rows.
class Columns {
 public:
  explicit Columns(std::vector<std::string> names);
  const std::vector<std::string>& names() const { return names_; }
  // The first column of that name (exact, else ignoring ASCII case), or absent.
  std::optional<std::size_t> find(std::string_view name) const;

 private:
  static constexpr std::size_t SCAN_LIMIT = 12;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

class Row {
 public:
  Row(std::shared_ptr<const Columns> columns, std::vector<Value> values);

  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& columns() const { return columns_->names(); }
  const std::vector<Value>& values() const { return values_; }

  // ColumnError when the position is past the end or the statement selected no such name.
  const Value& operator[](std::size_t position) const;
  const Value& operator[](int position) const;  // so that row[0] is not read as a name
  const Value& operator[](std::string_view column) const;
  const Value& operator[](const char* column) const { return (*this)[std::string_view(column)]; }
  // The named value, or null when the statement did not select it.
  const Value* find(std::string_view column) const;

  // An object of the columns in order (TypeError for a blob column).
  Json to_json() const;

 private:
  std::shared_ptr<const Columns> columns_;
  std::vector<Value> values_;
};

using Rows = std::vector<Row>;
using Params = std::vector<Value>;

namespace detail {
// The whole number a real holds, absent when it has a fraction or is out of range.
std::optional<std::int64_t> whole_number(double value);
// The TypeError of a value of kind `have` ("null", "integer", "real", "text", "blob") read as
// `wanted`.
[[noreturn]] void wrong_kind(std::string_view have, std::string_view wanted);
}  // namespace detail

}  // namespace corvale::sqlite
