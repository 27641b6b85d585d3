// The receiving side of the move bundle: what the hosted edition (and our fake of it)
// does with a part.
#include <algorithm>
#include <cmath>
#include <set>

#include "app/backup/movebundle.h"
#include "app/base/base64.h"
#include "app/base/gzip.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"

namespace corvale::movebundle {
namespace {

// A missing, empty or non-string name gives way to the fallback. The result holds at most
// ZONE_RULE_NAME_MAX characters, which may be more bytes.
std::string name_of(const Json& entry, std::string_view fallback) {
  const Json& name = member_or_null(entry, "name");
  std::string text =
      name.is_string() && !name.get<std::string>().empty() ? name.get<std::string>() : std::string(fallback);
  // Cut by characters, never inside one: a UTF-8 continuation byte never starts a character.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Reached at the first byte of character 61, so 60 are kept: for a name of two-byte letters
    // the cut falls at byte 120.
    if (characters++ == ZONE_RULE_NAME_MAX) return text.substr(0, i);
  }
  return text;
}

bool is_integer(const Json& value) { return value.is_number_integer(); }

// Zone ids as integers (ids that do not convert passed over), distinct and sorted.
std::vector<std::int64_t> zone_ids(const Json& entry) {
  // The set merges ids written in different ways: 3, 3.7 and "3" all end as zone 3.
  std::set<std::int64_t> ids;
  for (const Json& id : member_or_null(entry, "zones")) {
    if (id.is_boolean()) continue;
    if (is_integer(id)) {
      ids.insert(id.get<std::int64_t>());
    } else if (id.is_number_float() && std::isfinite(id.get<double>())) {
      ids.insert(num_text::truncate_to_integer(id.get<double>()).value_or(0));
    } else if (id.is_string()) {
      if (auto parsed = num_text::parse_integer(id.get<std::string>())) ids.insert(*parsed);
    }
  }
  return {ids.begin(), ids.end()};
}

Json rule_of(std::string_view kind, std::string name, const Json& entry, Json rule, std::vector<std::int64_t> zones) {
  const Json& enabled = member_or_null(entry, "enabled");
  // Only an explicit false turns the rule off; a missing or non-boolean value leaves it enabled.
  return Json{{"kind", kind},
              {"name", std::move(name)},
              {"enabled", enabled.is_boolean() ? enabled.get<bool>() : true},
              {"rule", std::move(rule)},
              {"zones", std::move(zones)}};
}

std::optional<Json> window_rule(const Json& entry) {
  std::vector<std::int64_t> zones = zone_ids(entry);
  // A rule needs at least one usable zone; without one the entry yields nothing.
  if (zones.empty()) return std::nullopt;
  std::set<std::int64_t> days;
  for (const Json& day : member_or_null(entry, "days")) {
    // Days outside 0 to 6 are dropped and repeats merge: 6, 1, 1, 9 becomes 1, 6.
    if (is_integer(day) && day.get<std::int64_t>() >= 0 && day.get<std::int64_t>() <= 6)
      days.insert(day.get<std::int64_t>());
  }
  // An absent value gives an empty string, and one that is not a string goes in as its JSON text,
  // so the number 7 becomes "7".
  auto text = [&](std::string_view key) {
    const Json& value = member_or_null(entry, key);
    if (value.is_null()) return std::string();
    return value.is_string() ? value.get<std::string>() : json_text::compact(value);
  };
  Json rule = {
      {"days", std::vector<std::int64_t>(days.begin(), days.end())}, {"start", text("start")}, {"end", text("end")}};
  return rule_of("window", name_of(entry, "Schedule"), entry, std::move(rule), std::move(zones));
}

std::optional<Json> rain_rule(const Json& entry) {
  const Json& amount = member_or_null(entry, "amount_in");
  // Without a finite amount there is no threshold to carry, so the entry yields no rule.
  if (!amount.is_number() || !std::isfinite(amount.get<double>())) return std::nullopt;
  std::vector<std::int64_t> zones = zone_ids(entry);
  if (zones.empty()) return std::nullopt;
  const Json& dry = member_or_null(entry, "dry_days");
  // Clamped to 1 to 30: 0 becomes 1 and 45 becomes 30. A missing or fractional value counts as 1.
  std::int64_t dry_days = is_integer(dry) ? std::clamp<std::int64_t>(dry.get<std::int64_t>(), 1, 30) : 1;
  Json rule = {{"amount_in", num_text::round_half_even(amount.get<double>(), 3)}, {"dry_days", dry_days}};
  return rule_of("rain", name_of(entry, "Rain"), entry, std::move(rule), std::move(zones));
}

}  // namespace

std::vector<std::string> part_lines(std::string_view blob) {
  // The limit bounds the memory one part can take when inflated. UTF-8 is checked on the whole
  // text, before it is split.
  std::optional<std::string> text = gzip::decompress(blob, MAX_PART_TEXT);
  if (!text) throw BundleError("this part is not a gzip stream of a bundle");
  if (!json_text::is_utf8(*text)) throw BundleError("this part is not UTF-8 text");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    // A last line without a newline still counts, and a newline at the very end adds no empty
    // line: "a\nb" and "a\nb\n" both give a and b.
    if (end == std::string::npos) end = text->size();
    lines.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::pair<std::string, Json>> read(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, Json>> out;
  for (const std::string& line : lines) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json object = json_text::parse(line);
    if (!object.is_object()) throw BundleError("a bundle line is not a JSON object");
    const Json& kind = member_or_null(object, "kind");
    std::string kind_text = kind.is_string() ? kind.get<std::string>() : "";
    // out is empty only until the first non-blank line is accepted, so the manifest and version
    // checks run on that line alone. The lines must therefore be passed from the first part
    // onward.
    if (out.empty()) {
      if (kind_text != "manifest") throw BundleError("this file does not start with a manifest");
      const Json& version = member_or_null(object, "version");
      // A missing version is refused too, and shown as 0.
      if (version != Json(BUNDLE_VERSION)) {
        std::string shown = version.is_null() ? "0" : json_text::compact(version);
        throw BundleError("this bundle is version " + shown + ", and this Corvale reads version " +
                          std::to_string(BUNDLE_VERSION));
      }
    }
    out.emplace_back(std::move(kind_text), std::move(object));
  }
  if (out.empty()) throw BundleError("the file was empty");
  return out;
}

std::optional<std::string> unpack(const Json& value) {
  // An object with a second key is ordinary data, even if $b64 is one of its keys.
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const Json& text = member_or_null(value, "$b64");
  if (!text.is_string()) return std::nullopt;
  return base64::decode(text.get<std::string>());
}

// Window rules come first, then rain rules, each in document order; an entry that yields no rule
// leaves no gap.
Json zone_rules(const Json& settings_doc) {
  Json rules = Json::array();
  for (const Json& entry : member_or_null(settings_doc, "zone_schedules")) {
    if (auto rule = window_rule(entry)) rules.push_back(std::move(*rule));
  }
  for (const Json& entry : member_or_null(settings_doc, "zone_conditions")) {
    if (auto rule = rain_rule(entry)) rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace corvale::movebundle
