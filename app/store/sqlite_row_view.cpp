#include "app/store/sqlite_row_view.h"

#include <sqlite3.h>

#include <string>

namespace corvale::sqlite {
namespace {

std::string_view kind_name(int kind) {
  switch (kind) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

}  // namespace

int RowView::kind(std::size_t position) const { return sqlite3_value_type(cell(position)); }

sqlite3_value* RowView::cell(std::size_t position) const {
  if (position >= size()) {
    throw ColumnError("no column at position " + std::to_string(position) + " of a row of " + std::to_string(size()));
  }
  return sqlite3_column_value(statement_, static_cast<int>(position));
}

bool RowView::is_null(std::size_t position) const { return kind(position) == SQLITE_NULL; }

// Numbers are read through the column's value: one call into SQLite for the cell, then plain
// reads of it, where asking the column for its type and then its number costs two. A season's
// walk reads tens of millions of cells. The value is SQLite's unprotected one, safe here because
// a connection and its statements are only ever used by one thread at a time.
std::optional<double> RowView::real(std::size_t position) const {
  sqlite3_value* value = cell(position);
  int k = sqlite3_value_type(value);
  if (k == SQLITE_NULL) return std::nullopt;
  if (k == SQLITE_INTEGER) return static_cast<double>(sqlite3_value_int64(value));
  if (k == SQLITE_FLOAT) return sqlite3_value_double(value);
  detail::wrong_kind(kind_name(k), "a real");
}

std::optional<std::int64_t> RowView::integer(std::size_t position) const {
  sqlite3_value* value = cell(position);
  int k = sqlite3_value_type(value);
  if (k == SQLITE_NULL) return std::nullopt;
  if (k == SQLITE_INTEGER) return static_cast<std::int64_t>(sqlite3_value_int64(value));
  if (k == SQLITE_FLOAT) {
    if (auto whole = detail::whole_number(sqlite3_value_double(value))) return whole;
  }
  detail::wrong_kind(kind_name(k), "an integer");
}

std::optional<std::string_view> RowView::text(std::size_t position) const {
  int k = kind(position);
  int i = static_cast<int>(position);
  if (k == SQLITE_NULL) return std::nullopt;
  if (k != SQLITE_TEXT && k != SQLITE_BLOB) detail::wrong_kind(kind_name(k), "a text");
  const void* data = k == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(statement_, i))
                                      : sqlite3_column_blob(statement_, i);
  auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement_, i));
  if (data == nullptr) return std::string_view();
  return std::string_view(static_cast<const char*>(data), bytes);
}

Value RowView::value(std::size_t position) const {
  int k = kind(position);
  int i = static_cast<int>(position);
  switch (k) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(statement_, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(statement_, i));
    case SQLITE_TEXT:
      return Value(std::string(*text(position)));
    case SQLITE_BLOB:
      return Value(Blob{std::string(*text(position))});
    default:
      return Value();
  }
}

}  // namespace corvale::sqlite
