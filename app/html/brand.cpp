/*
 * Leaves the escaping of script-bound JSON entirely to json_text::script_safe.
 */
#include "app/html/brand.h"

#include "app/base/json_text.h"

namespace corvale::brand {

std::string script_json(const Json& value) { return json_text::script_safe(value); }

}  // namespace corvale::brand
