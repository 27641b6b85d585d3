// The root-side package update's one refusal type. what() is a complete sentence for the owner,
// in lower case without a closing full stop, shown unchanged; every other failure of the update
// is an ordinary error that the caller words as "the update failed: …".
#pragma once

#include <string_view>

#include "app/base/errors.h"

namespace pkgrenew {

class UpdateRefused : public corvale::Error {
 public:
  using corvale::Error::Error;
  std::string_view kind() const noexcept override { return "update_refused"; }
};

}  // namespace pkgrenew
