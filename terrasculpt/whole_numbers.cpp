/*
 * Turns one JSON value into a 64-bit integer by trying its possible types in turn, and throws if
 * none gives a number.
 */
#include "terrasculpt/whole_numbers.h"

#include <optional>
#include <string>

#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"

namespace terrasculpt {

std::int64_t whole_number(const corvale::Json& value, std::string_view what) {
  std::optional<std::int64_t> number;
  // is_number_integer() holds for unsigned values too; they are kept out because one above the
  // signed range would wrap in this get.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    number = value.get<std::int64_t>();
  } else if (value.is_number_unsigned() || value.is_number_float()) {
    number = corvale::num_text::truncate_to_integer(value.get<double>());
  } else if (value.is_boolean()) {
    number = value.get<bool>() ? 1 : 0;
  } else if (value.is_string()) {
    number = corvale::num_text::parse_integer(value.get_ref<const std::string&>());
  }
  // Null, arrays and objects match no branch and end here.
  if (!number) {
    throw corvale::ValueError(std::string(what) + " " + corvale::json_text::compact(value) + " is not a whole number");
  }
  return *number;
}

}  // namespace terrasculpt
