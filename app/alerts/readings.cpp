/*
 * Reads a stored SQLite value as a number, an integer or a flag by testing which type it holds,
 * one after another. Text read as a number goes through the num_text parsers, and a value that
 * fits no case gets the function's fallback.
 */
#include "app/alerts/readings.h"

#include <cmath>

#include "app/base/num_text.h"

namespace corvale::readings {

std::optional<double> number(const sqlite::Value& value) {
  const auto& data = value.data();
  if (const auto* i = std::get_if<std::int64_t>(&data)) return static_cast<double>(*i);
  // A stored NaN or infinity counts as absent.
  if (const auto* d = std::get_if<double>(&data)) return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
  if (const auto* text = std::get_if<std::string>(&data)) return num_text::parse_real(*text);
  return std::nullopt;
}

std::int64_t integer(const sqlite::Value& value) {
  const auto& data = value.data();
  if (const auto* i = std::get_if<std::int64_t>(&data)) return *i;
  if (const auto* d = std::get_if<double>(&data)) return num_text::truncate_to_integer(*d).value_or(0);
  if (const auto* text = std::get_if<std::string>(&data)) return num_text::parse_integer(*text).value_or(0);
  return 0;
}

bool truthy(const sqlite::Value& value) {
  const auto& data = value.data();
  if (std::holds_alternative<std::monostate>(data)) return false;
  if (const auto* i = std::get_if<std::int64_t>(&data)) return *i != 0;
  if (const auto* d = std::get_if<double>(&data)) return *d != 0.0;
  // The comparison is with the exact text, so "0.0" counts as set although the number 0.0 doesn't.
  if (const auto* text = std::get_if<std::string>(&data)) return !text->empty() && *text != "0";
  return !std::get<sqlite::Blob>(data).bytes.empty();
}

}  // namespace corvale::readings
