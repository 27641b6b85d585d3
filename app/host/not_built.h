// The answer of a part of the program whose feature this build does not have: NotBuilt, which
// the command line prints as the command's message with exit status 1.
#pragma once

#include <string>
#include <string_view>

#include "app/base/errors.h"

namespace corvale::not_built {

// A feature this build does not have yet; what() names it.
class NotBuilt : public Error {
 public:
  explicit NotBuilt(std::string_view feature);
  std::string_view kind() const noexcept override { return "not_built"; }
};

// "<feature> is not built yet."
std::string message(std::string_view feature);

}  // namespace corvale::not_built
