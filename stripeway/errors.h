// The failures of the mowing-direction library: a value that must be a number and is not
// (ConversionError), and a sample row without a column a detector has to read (LookupError).
// Both are the caller's malformed input; the kind names are stable because the angle writers
// show failures as "{kind}: {message}".
#pragma once

#include "app/base/errors.h"

namespace stripeway {

class ConversionError : public corvale::ValueError {
 public:
  using corvale::ValueError::ValueError;
  std::string_view kind() const noexcept override { return "ConversionError"; }
};

class LookupError : public corvale::Error {
 public:
  using corvale::Error::Error;
  std::string_view kind() const noexcept override { return "LookupError"; }
};

}  // namespace stripeway
