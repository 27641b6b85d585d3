#include "app/routes/body_flags.h"

#include <string>

#include "app/web/handler.h"

namespace corvale::body_flags {

bool as_switch(const Json& value, std::string_view name) {
  if (!value.is_boolean()) throw handler::BodyRefused(std::string(name) + " must be true or false.");
  return value.get<bool>();
}

std::optional<bool> given(const Json& body, std::string_view key, std::string_view shown_as) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find(key);
  if (found == body.end()) return std::nullopt;
  return as_switch(*found, shown_as.empty() ? key : shown_as);
}

bool flag(const Json& body, std::string_view key, bool absent) { return given(body, key).value_or(absent); }

}  // namespace corvale::body_flags
