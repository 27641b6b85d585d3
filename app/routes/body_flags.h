// The switches of request bodies. A switch is a JSON boolean and nothing else: a text such as
// "no", a number or null read by some rule of truth could turn a switch the way the sender did
// not mean. Every route reads its switches here. A value of another type throws
// handler::BodyRefused naming the field, which the request handler answers 400, so a route reads
// its switches before it changes anything. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "app/base/json.h"

namespace corvale::body_flags {

// `value` as a switch; BodyRefused "<name> must be true or false." unless it is a boolean.
bool as_switch(const Json& value, std::string_view name);
// The switch `key` of the object `body`, or absent when it has no such member. `shown_as`
// names the field in the refusal (a nested one as "curfew.enabled"); the key when empty.
std::optional<bool> given(const Json& body, std::string_view key, std::string_view shown_as = {});
// The switch, or `absent` when the body has no such member.
bool flag(const Json& body, std::string_view key, bool absent = false);

}  // namespace corvale::body_flags
