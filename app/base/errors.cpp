/*
 * Looks at the failure's runtime type, so derived errors report their own kind.
 */
#include "app/base/errors.h"

namespace corvale {

std::string error_kind(const std::exception& failure) {
  if (const auto* ours = dynamic_cast<const Error*>(&failure)) return std::string(ours->kind());
  return "error";
}

}  // namespace corvale
