// The current row of a statement being stepped, as a streaming read hands it to its callback:
// columns by position, numbers read straight from SQLite with nothing allocated. A view is
// valid only inside the callback it was handed to; texts it gives point into SQLite's buffer
// and must be copied to be kept. Reads convert as Value does (an integer reads as a real, a
// real with no fraction as an integer); a wrong kind throws TypeError, a position past the end
// ColumnError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/store/sqlite_row.h"

struct sqlite3_stmt;
struct sqlite3_value;

namespace corvale::sqlite {

class RowView {
 public:
  RowView(sqlite3_stmt* statement, int columns) : statement_(statement), columns_(columns) {}
  RowView(const RowView&) = delete;
  RowView& operator=(const RowView&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(columns_); }
  bool is_null(std::size_t position) const;
  std::optional<double> real(std::size_t position) const;
  std::optional<std::int64_t> integer(std::size_t position) const;
  // A text, or a blob's bytes; valid until the callback returns.
  std::optional<std::string_view> text(std::size_t position) const;
  double real_or(std::size_t position, double fallback) const { return real(position).value_or(fallback); }
  std::int64_t integer_or(std::size_t position, std::int64_t fallback) const {
    return integer(position).value_or(fallback);
  }
  // An owning copy of one value, as a listed row would hold it.
  Value value(std::size_t position) const;

 private:
  sqlite3_value* cell(std::size_t position) const;
  int kind(std::size_t position) const;
  sqlite3_stmt* statement_;
  int columns_;
};

// Called once per row, in the statement's order.
using RowFn = std::function<void(const RowView& row)>;
// Steps one read statement with its parameters, handing each row to `each`.
using EachRow = std::function<void(std::string_view sql, const Params& params, const RowFn& each)>;

}  // namespace corvale::sqlite
