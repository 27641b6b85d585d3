// QR codes (ISO/IEC 18004 Model 2) drawn as inline SVG, so that a phone can read a short text
// off the screen: an authenticator enrolment URI, an ntfy topic address. Byte mode only,
// versions 1 to 10, one error-correction level per call. Pure functions, safe from any thread;
// the same text and level always give the same symbol. An unknown level or a text too long for
// version 10 raises QrError, whose what() is the sentence for the owner.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/base/errors.h"

namespace corvale::qr {

class QrError : public ValueError {
 public:
  using ValueError::ValueError;
  std::string_view kind() const noexcept override { return "qr_error"; }
};

inline constexpr int MAX_VERSION = 10;
inline constexpr int MAX_SIZE = 4 * MAX_VERSION + 17;

// A square of modules, true for dark. The storage is fixed, so a matrix lives on the stack
// and copying one allocates nothing.
class Matrix {
 public:
  // `size` from 1 to MAX_SIZE; every module starts light.
  explicit Matrix(int size);
  int size() const { return size_; }
  bool dark(int row, int col) const { return modules_[row * MAX_SIZE + col]; }
  void set(int row, int col, bool dark) { modules_[row * MAX_SIZE + col] = dark; }
  bool operator==(const Matrix&) const = default;

 private:
  int size_;
  std::array<bool, MAX_SIZE * MAX_SIZE> modules_{};
};

// The symbol of `text` (its bytes, UTF-8) at `level` "L", "M", "Q" or "H": the smallest
// version that holds it and the mask with the lowest penalty (the lower mask on a tie).
Matrix encode(std::string_view text, std::string_view level = "M");

// One `svg` element: a light square of the symbol plus `quiet` modules each side, and one
// path of the dark runs. The colours are written into attributes as given (callers pass
// fixed CSS colours). A negative `quiet` raises QrError.
std::string as_svg(std::string_view text, std::string_view level = "M", int quiet = 4, std::string_view dark = "#111",
                   std::string_view light = "#fff");
std::string as_svg(const Matrix& matrix, int quiet = 4, std::string_view dark = "#111",
                   std::string_view light = "#fff");

}  // namespace corvale::qr
