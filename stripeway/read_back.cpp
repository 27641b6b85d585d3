/*
 * Decides whether a settings reply belongs to the zone asked for, builds the record to send back,
 * and lists what else differs between two reads. For the list, both records are flattened to
 * dotted names and each pair of leaves goes through one value test, which recurses into lists and
 * the records inside them. Nothing is kept between calls.
 */
#include "stripeway/read_back.h"

#include <set>
#include <string>

#include "app/base/errors.h"
#include "stripeway/angles.h"
#include "stripeway/loose.h"

namespace stripeway {
namespace {

// Of the texts only the exact "0" counts; one such as "00" goes on to the whole-number comparison
// in trust_read.
bool is_zero_id(const Json& e) {
  if (e.is_boolean()) return !e.get<bool>();
  if (e.is_number()) return e.get<double>() == 0.0;
  return e.is_string() && e.get_ref<const std::string&>() == "0";
}

bool same_number(const Json& a, const Json& b) {
  // Two whole numbers compare exactly, so ids past 2^53 stay apart.
  if (a.is_number_integer() && b.is_number_integer()) {
    // The same whole number may be held signed or unsigned. The sign is tested before the cast,
    // because -1 cast to unsigned is 2^64-1 and would equal that number.
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      const Json& s = a.is_number_unsigned() ? b : a;
      const Json& u = a.is_number_unsigned() ? a : b;
      return s.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return a == b;
  }
  return a.get<double>() == b.get<double>();
}

}  // namespace

bool trust_read(const Json& params, const Json& area_id) {
  if (!params.is_object()) return false;
  const Json& e = member_or_null(params, "id");
  if (e.is_null() || is_zero_id(e)) return true;
  std::optional<std::int64_t> echoed = whole_number(e);
  std::optional<std::int64_t> asked = whole_number(area_id);
  // Both must convert first: two failed conversions would compare equal as empty optionals.
  return echoed && asked && *echoed == *asked;
}

Json with_heading(const Json& params, const Json& heading) {
  Json copy = params;  // a Json copy is deep
  // The block is looked up with contains before [] is used, since [] on a record that can be
  // modified would add a missing block as null.
  if (!copy.is_object() || !copy.contains(BLOCK) || !copy[BLOCK].is_object())
    throw corvale::ValueError("area params have no 'first_clean_params' block");
  copy[BLOCK][KEY] = to_robot(heading);
  return copy;
}

Json flat(const Json& d, const std::string& prefix) {
  Json out = Json::object();
  if (!d.is_object()) return out;
  for (const auto& [key, value] : d.items()) {
    if (value.is_object()) {
      // The recursion already returns full names, so they are copied unchanged: {"a": {"b": 1}}
      // gives "a.b": 1.
      const Json nested = flat(value, prefix + key + ".");
      for (const auto& [inner, leaf] : nested.items()) out[inner] = leaf;
    } else {
      out[prefix + key] = value;
    }
  }
  return out;
}

bool same_value(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return same_number(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each name of one record in the other proves that both have the
    // same names.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto found = b.find(key);
      if (found == b.end() || !same_value(value, *found)) return false;
    }
    return true;
  }
  return a == b;
}

Json collateral_changes(const Json& before, const Json& after) {
  const Json fa = flat(before);
  const Json fb = flat(after);
  const std::string target = std::string(BLOCK) + "." + std::string(KEY);
  std::set<std::string> seen;
  Json out = Json::object();
  auto consider = [&](const std::string& name) {
    // A name in both records comes round once per loop, and the set lets it through only the first
    // time. The stripe setting is left out because it is what the write was meant to change.
    if (!seen.insert(name).second || name == target) return;
    for (std::string_view ignored : IGNORE_FIELDS)
      if (name == ignored) return;
    const Json& a = member_or_null(fa, name);
    const Json& b = member_or_null(fb, name);
    if (!same_value(a, b)) out[name] = Json::array({a, b});
  };
  for (const auto& [name, value] : fa.items()) consider(name);
  for (const auto& [name, value] : fb.items()) consider(name);
  return out;
}

}  // namespace stripeway
