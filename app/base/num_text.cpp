/*
 * Converts between numbers and text on top of snprintf, to_chars and from_chars. Fixed and %g
 * output goes through printf_text(), and round_half_even() reads such text back as a number or
 * hands negative digit counts to round_to_tens(). The parsers trim white space, let from_chars
 * convert, and accept a result only when the whole text was consumed; what they cannot accept
 * comes back as an empty optional.
 */
#include "app/base/num_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/base/ascii_text.h"

namespace corvale::num_text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal grammar before from_chars, which would also take "inf" and "nan".
bool is_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // Digits on one side of the point are enough, so "5." and ".5" pass while "." and empty text
  // fail. parse_real() relies on this when it calls s.front().
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

std::string printf_text(const char* format, int precision, double x) {
  char small[64];
  int n = std::snprintf(small, sizeof small, format, precision, x);
  // snprintf returns the length it needed without the terminator. At 64 or more the text was cut,
  // so it is printed again into n + 1 bytes and the terminator's place is dropped.
  if (n < static_cast<int>(sizeof small)) return std::string(small, n);
  std::string big(n + 1, '\0');
  std::snprintf(big.data(), big.size(), format, precision, x);
  big.resize(n);
  return big;
}

std::string group_digits(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 1234567 gets one before the 2 (6
    // left) and one before the 5 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Rounds the exact decimal expansion of x to a multiple of 10^-ndigits, for ndigits < 0.
double round_to_tens(double x, int ndigits) {
  // glibc prints the exact binary value; 1100 decimals cover the smallest subnormal.
  std::string exact = printf_text("%.*f", 1100, std::fabs(x));
  std::size_t point = exact.find('.');
  std::string integer = exact.substr(0, point);
  std::string_view fraction = std::string_view(exact).substr(point + 1);
  std::size_t drop = static_cast<std::size_t>(-ndigits);
  // With more places dropped than there are digits, x is below half a unit: 99 to thousands gives
  // 0. With equal counts kept is empty, and 70 to hundreds still rounds up to 100.
  if (drop > integer.size()) return std::copysign(0.0, x);
  std::string kept = integer.substr(0, integer.size() - drop);
  std::string_view rest = std::string_view(integer).substr(integer.size() - drop);
  bool above_half = false, tie = false;
  if (rest[0] > '5') {
    above_half = true;
  } else if (rest[0] == '5') {
    // A leading 5 is a tie only if all later digits, fraction included, are zero. To tens, 25
    // keeps an even 2 and gives 20, 35 keeps an odd 3 and gives 40, and 25.1 is above half and
    // gives 30.
    bool zeros = rest.substr(1).find_first_not_of('0') == std::string_view::npos &&
                 fraction.find_first_not_of('0') == std::string_view::npos;
    if (zeros) tie = true; else above_half = true;
  }
  double base = kept.empty() ? 0.0 : std::stod(kept);
  bool odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
  if (above_half || (tie && odd)) base += 1.0;
  return std::copysign(base * std::pow(10.0, drop), x);
}

}  // namespace

std::string real_to_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, result.ptr - buf);  // like "-1.2345e+16"
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  // For 1234.5 the digits are 12345 and the exponent is 3, so point is 4 and splits them as 1234
  // and 5. For 1500 the digits are 15, so two zeros and ".0" are added.
  int point = exponent + 1;  // digits before the decimal point
  std::string out = negative ? "-" : "";
  if (point > -4 && point <= 16) {
    // Fixed notation, as for 0.0001 up to 9999999999999998.0.
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(point - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, point);
      out += '.';
      out += digits.substr(point);
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char exp_text[16];
  std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  out += exp_text;
  return out;
}

double round_half_even(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  if (ndigits < 0) return round_to_tens(x, ndigits);
  // Neighbouring doubles are at least about 4.9e-324 apart, so rounding this far down could not
  // change x.
  if (ndigits > 330) return x;
  return std::stod(printf_text("%.*f", ndigits, x));
}

std::string fixed(double x, int decimals) { return printf_text("%.*f", decimals < 0 ? 0 : decimals, x); }

std::string general(double x, int precision) { return printf_text("%.*g", precision, x); }

std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  // The sign is cut from the text instead of negating n, which would overflow for the smallest
  // 64-bit value.
  if (n < 0) return "-" + group_digits(std::string_view(digits).substr(1));
  return group_digits(digits);
}

std::string grouped_fixed(double x, int decimals) {
  std::string text = fixed(x, decimals);
  if (!std::isfinite(x)) return text;
  std::string_view view = text;
  std::string sign;
  // Left in place, the sign would count as a digit and -123456 would become "-,123,456".
  if (view.front() == '-') {
    sign = "-";
    view.remove_prefix(1);
  }
  std::size_t point = view.find('.');
  std::string_view integer = view.substr(0, point);
  std::string_view rest = point == std::string_view::npos ? std::string_view() : view.substr(point);
  return sign + group_digits(integer) + std::string(rest);
}

std::optional<double> parse_real(std::string_view text) {
  std::string_view s = ascii_text::trim(text);
  if (!is_decimal(s)) return std::nullopt;
  // from_chars takes a leading minus but not a plus.
  if (s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto result = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero, as the decimal means; overflow is not a finite number.
    std::size_t e = s.find_first_of("eE");
    // Reading s[e + 1] is in range because is_decimal() demanded a digit in the exponent. So
    // 1e-400 gives 0, -1e-400 gives -0, and 1e400 is refused.
    if (e != std::string_view::npos && s[e + 1] == '-') return s.front() == '-' ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  std::string_view s = ascii_text::trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s == "-") return std::nullopt;
  std::int64_t value = 0;
  auto result = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what turns away
  // "12x" and "3.0". A value beyond 64 bits sets ec.
  if (result.ec != std::errc() || result.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> truncate_to_integer(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  double t = std::trunc(x);
  // 2^63 is exact as a double; the range check must exclude it.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  // Defined only because of the check above: -2^63 fits and passes, while 2^63 is one more than
  // the largest value.
  return static_cast<std::int64_t>(t);
}

}  // namespace corvale::num_text
