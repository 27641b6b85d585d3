// The sample rows the master-mow detectors read: any row type that names its columns and hands
// out values by position, as the store's rows do. Positions are found by name once per call,
// from the first row; every row of one call must have the columns of the first. A column the
// rows lack is told apart from a null value: a detector that has to read it throws LookupError.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

namespace stripeway {

template <class V>
concept SampleValue = requires(const V& value) {
  { value.is_null() } -> std::convertible_to<bool>;
  { value.is_integer() } -> std::convertible_to<bool>;
  { value.is_real() } -> std::convertible_to<bool>;
  { value.integer() } -> std::convertible_to<std::optional<std::int64_t>>;
  { value.real() } -> std::convertible_to<std::optional<double>>;
  { value.text() } -> std::convertible_to<std::optional<std::string>>;  // a text or a blob's bytes
};

// columns(): the names in position order; row[k]: the value at position k.
template <class R>
concept SampleRow = requires(const R& row, std::size_t position) {
  { row.columns() } -> std::ranges::input_range;
  { row[position] } -> SampleValue;
};

template <class Rows>
concept SampleRows = std::ranges::input_range<Rows> && SampleRow<std::ranges::range_value_t<Rows>>;

// One value as the detectors see it.
struct Cell {
  enum class Kind : std::uint8_t { missing, null, integer, real, text };
  Kind kind = Kind::missing;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string text;
};

// The five columns the detectors read, in this order.
enum Column : std::size_t { TS, PLAN_AREA_ID, PLAN_AREA_DONE, PLAN_AREA_TOTAL, PLAN_AREA_FINISHED, COLUMN_COUNT };
inline constexpr std::array<std::string_view, COLUMN_COUNT> COLUMN_NAMES = {"ts", "plan_area_id", "plan_area_done",
                                                                            "plan_area_total", "plan_area_finished"};

using Cells = std::array<Cell, COLUMN_COUNT>;
using Positions = std::array<std::optional<std::size_t>, COLUMN_COUNT>;

namespace detail {

bool same_column(std::string_view have, std::string_view wanted);

template <class Names>
Positions positions_of(const Names& names) {
  Positions positions;
  std::size_t k = 0;
  for (const auto& name : names) {
    for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
      if (!positions[c] && same_column(name, COLUMN_NAMES[c])) positions[c] = k;
    }
    ++k;
  }
  return positions;
}

template <SampleRow R>
void read_cells(const R& row, const Positions& positions, Cells& cells) {
  for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
    Cell& cell = cells[c];
    if (!positions[c]) {
      cell.kind = Cell::Kind::missing;
      continue;
    }
    const auto& value = row[*positions[c]];
    if (value.is_null()) {
      cell.kind = Cell::Kind::null;
    } else if (value.is_integer()) {
      cell.kind = Cell::Kind::integer;
      cell.integer = *value.integer();
    } else if (value.is_real()) {
      cell.kind = Cell::Kind::real;
      cell.real = *value.real();
    } else {
      cell.kind = Cell::Kind::text;
      cell.text = value.text().value_or(std::string());
    }
  }
}

}  // namespace detail

// Calls `each(cells)` for every row in order, with the cells of the five columns.
template <SampleRows Rows, class Each>
void for_each_sample(const Rows& rows, Each&& each) {
  std::optional<Positions> positions;
  Cells cells;
  for (const auto& row : rows) {
    if (!positions) positions = detail::positions_of(row.columns());
    detail::read_cells(row, *positions, cells);
    each(static_cast<const Cells&>(cells));
  }
}

}  // namespace stripeway
