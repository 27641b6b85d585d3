// Numbers written as text and text read as numbers, in the notations used across the
// program: shortest round-trip reals, halves-to-even rounding, %g, fixed decimals and
// comma-grouped counts. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::num_text {

// Shortest text that reads back to the same value. An integral value keeps ".0"; values
// below 1e-4 or from 1e16 up use an exponent of at least two digits ("1e-05", "1e+16").
// Not-finite values give "nan", "inf" and "-inf".
std::string real_to_text(double x);

// x rounded to `ndigits` decimals (negative: to tens, hundreds ...), a tie on the exact
// binary value going to the even digit. Not-finite values come back unchanged.
double round_half_even(double x, int ndigits);

// x with exactly `decimals` decimals ("%.Nf"), rounded as round_half_even.
std::string fixed(double x, int decimals);

// x as "%g" with the given significant digits.
std::string general(double x, int precision = 6);

// A count with a comma between groups of three digits: 1234567 gives "1,234,567".
std::string grouped(std::int64_t n);

// fixed() with the integer part comma-grouped: 1234.5 with 1 decimal gives "1,234.5".
std::string grouped_fixed(double x, int decimals);

// A finite decimal number such as " -3.7e2 ": optional sign, digits with an optional
// fraction, optional exponent, white space around. No inf, nan, hex or digit separators.
std::optional<double> parse_real(std::string_view text);

// A whole number in decimal digits with an optional sign and white space around,
// within the signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view text);

// Truncation toward zero when the result fits the signed 64-bit range; otherwise absent
// (a not-finite value or one out of range would be undefined behaviour in a plain cast).
std::optional<std::int64_t> truncate_to_integer(double x);

}  // namespace corvale::num_text
