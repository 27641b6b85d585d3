/*
 * Words the error for a failed shape-kind lookup, quoting the key.
 */
#include "terrasculpt/errors.h"

namespace terrasculpt {

UnknownShapeKind::UnknownShapeKind(std::string_view key)
    : corvale::Error("no shape kind '" + std::string(key) + "' in the yard map") {}

}  // namespace terrasculpt
