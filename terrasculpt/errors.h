// The map editor's failures. TerrasculptError is every failure the editor words itself (no
// robot, no reply, a refused command, a plan it will not send); the cloud client's own
// errors pass through as they are, because the editor session retries those and never this.
// UnknownShapeKind is a lookup of a kind the yard map does not have: a caller's mistake,
// deliberately not a TerrasculptError.
#pragma once

#include <string>
#include <string_view>

#include "app/base/errors.h"

namespace terrasculpt {

class TerrasculptError : public corvale::Error {
 public:
  using corvale::Error::Error;
  std::string_view kind() const noexcept override { return "TerrasculptError"; }
};

class UnknownShapeKind : public corvale::Error {
 public:
  explicit UnknownShapeKind(std::string_view key);
  std::string_view kind() const noexcept override { return "unknown_shape_kind"; }
};

}  // namespace terrasculpt
