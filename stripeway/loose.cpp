/*
 * Turns loosely typed JSON values into reals, whole numbers and truth values. The lenient readers
 * answer with an absent value on refusal, and the two throwing ones wrap them and hand that
 * refusal to one shared error builder. A JSON text is unwrapped and passed to the text overload,
 * so both ways in obey the same number grammar.
 */
#include "stripeway/loose.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/base/unicode.h"
#include "stripeway/errors.h"

namespace stripeway {
namespace {

// Being noreturn, it lets the callers dereference their optional straight after the check. The
// value is shown as compact JSON, so a text keeps its quotes and "12" can be told from 12 in the
// message.
[[noreturn]] void refuse(const Json& value, std::string_view what, std::string_view wanted) {
  throw ConversionError(std::string(what) + " " + corvale::json_text::compact(value) + " is not " +
                        std::string(wanted));
}

}  // namespace

std::optional<double> loose_real(std::string_view text) {
  const std::string trimmed = corvale::unicode::trim(text);
  std::string_view s = trimmed;
  bool negative = false;
  // from_chars accepts no leading plus, so the sign is taken off by hand and applied to the result
  // at the end.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars would take a second sign and the "nan(...)" form, which are no decimal numbers.
  if (s.empty() || s.front() == '+' || s.front() == '-' || s.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0.0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Checked before the error code, so trailing characters refuse the text even when its leading
  // number is out of range.
  if (end != s.data() + s.size()) return std::nullopt;
  // On a range error from_chars leaves value untouched, so the exponent's sign picks the result:
  // 1e-400 becomes 0.0 and 1e400 infinity, and -1e400 then becomes minus infinity.
  if (error == std::errc::result_out_of_range) {
    std::size_t e = s.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> loose_real(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  // The explicit string_view selects the text overload; a std::string could convert to either
  // parameter type.
  if (value.is_string()) return loose_real(std::string_view(value.get_ref<const std::string&>()));
  return std::nullopt;
}

double real_or_throw(const Json& value, std::string_view what) {
  std::optional<double> real = loose_real(value);
  if (!real) refuse(value, what, "a number");
  return *real;
}

std::optional<std::int64_t> whole_number(const Json& value) {
  // Signed integers are returned exactly. Unsigned ones take the double route below, which can
  // refuse a value too large for the signed result instead of wrapping it.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number()) return corvale::num_text::truncate_to_integer(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return corvale::num_text::parse_integer(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::int64_t whole_number_or_throw(const Json& value, std::string_view what) {
  std::optional<std::int64_t> number = whole_number(value);
  if (!number) refuse(value, what, "a whole number");
  return *number;
}

const Json& list_or_empty(const Json& values) {
  // Static, so the returned reference stays valid after the call. In the other case the reference
  // is to the caller's own value, which must outlive its use.
  static const Json empty = Json::array();
  return values.is_array() ? values : empty;
}

bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  // Texts and binaries are tested on their own contents because Json's empty() looks inside lists
  // and records but reports these two kinds as not empty.
  if (value.is_binary()) return !value.get_binary().empty();
  return !value.empty();  // a list or a record
}

}  // namespace stripeway
