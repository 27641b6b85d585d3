/*
 * Turns a JSON document into a settings record and back, driven by the field tables, so reading,
 * writing and copying all follow one list. from_dict reads the robots, then each table field
 * through the read_value overload that fits its type, and runs the migrations last, on a record
 * already filled. to_dict writes the whole record; public_dict starts from that and takes the
 * secrets out. The rest answers questions about a finished record, such as where the update
 * manifest comes from.
 */
#include "app/settings/config.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "app/base/ascii_text.h"
#include "app/base/errors.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/smtp_client.h"
#include "app/settings/config_migrations.h"

namespace corvale::config {
namespace {

constexpr bool all_fields(std::span<const std::string_view> names) {
  return std::all_of(names.begin(), names.end(), [](std::string_view name) { return is_field(name); });
}
// A misspelt name in these lists stops the build here. At run time it would show up only as a
// ValueError from copy_fields, or as a secret that public_dict leaves in place.
static_assert(all_fields(SECRET_FIELDS) && all_fields(PROTECTED_FIELDS) && all_fields(GENERAL_FIELDS) &&
              all_fields(CARRIED_ON_SAVE));

// A real carries an integer exactly up to 2^53; past that a conversion would round.
constexpr double kExactIntegerLimit = 9007199254740992.0;

// The member's type picks the overload. Each one writes `out` only on success, which is how a
// mismatch leaves the default standing.
bool read_value(const Json& v, FieldKind, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_value(const Json& v, FieldKind, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    // A larger value would not fit the signed field: 9223372036854775807 is taken,
    // 9223372036854775808 counts as a wrong type.
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (!v.is_number_float()) return false;
  double x = v.get<double>();
  auto whole = num_text::truncate_to_integer(x);
  if (!whole || static_cast<double>(*whole) != x) return false;  // 90.0 fits an integer field, 2.5 does not
  out = *whole;
  return true;
}

bool read_value(const Json& v, FieldKind, double& out) {
  if (v.is_number_float()) {
    out = v.get<double>();
    return true;
  }
  // A whole number is welcome in a real field, so 30 becomes 30.0. Booleans are not numbers here,
  // so true is refused rather than read as 1.0.
  if (!v.is_number()) return false;
  double x =
      v.is_number_unsigned() ? static_cast<double>(v.get<std::uint64_t>()) : static_cast<double>(v.get<std::int64_t>());
  if (std::fabs(x) > kExactIntegerLimit) return false;
  out = x;
  return true;
}

bool read_value(const Json& v, FieldKind, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// Lists and maps share the Json member type, so only here does the kind decide. What the array or
// object holds is not checked.
bool read_value(const Json& v, FieldKind kind, Json& out) {
  if (kind == FieldKind::List ? !v.is_array() : !v.is_object()) return false;
  out = v;
  return true;
}

// Takes document[key] into `member` when present. A stored value of another type keeps the
// default and is named in a warning; the file itself changes only at the next save.
template <class T>
void read_field(const Json& document, const char* key, FieldKind kind, std::string_view where, T& member) {
  auto it = document.find(key);
  if (it == document.end()) return;
  if (!read_value(*it, kind, member)) {
    log::named<"config">()->warn("settings field {}{} holds a {} value of the wrong type; using its default", where,
                                 key, it->type_name());
  }
}

// Reads one field of the table from `source` into `target`, for the two builders below.
#define CORVALE_READ_FIELD(name, kind, ...) read_field(source, #name, FieldKind::kind, where, target.name);

// The field macro uses `source`, `where` and `target` by name, so this function and from_dict must
// both declare them. The prefix makes a warning name the list position, as in robots[2].port.
Robot robot_from(const Json& source, std::size_t index) {
  std::string where = "robots[" + std::to_string(index) + "].";
  if (!source.contains("host")) throw TypeError("robot entry " + std::to_string(index) + " has no host");
  Robot target;  // a host of the wrong type reads as empty, as for a robot reached through the cloud
  CORVALE_ROBOT_FIELDS(CORVALE_READ_FIELD)
  return target;
}

std::vector<Robot> robots_from(const Json& document) {
  std::vector<Robot> robots;
  auto it = document.find("robots");
  if (it == document.end()) return robots;
  if (!it->is_array()) {
    log::named<"config">()->warn("settings field robots holds a {} value of the wrong type; using its default",
                                 it->type_name());
    return robots;
  }
  // The limit counts list positions, not robots kept. An entry that is not an object is skipped
  // but still uses its position, so nine entries starting with a number give seven robots.
  std::size_t kept = std::min(it->size(), MAX_ROBOTS);
  for (std::size_t i = 0; i < kept; ++i) {
    const Json& entry = (*it)[i];
    if (entry.is_object()) robots.push_back(robot_from(entry, i));
  }
  return robots;
}

// The host of an absolute address (scheme "://" authority ...), lower-cased; absent when the
// address has no scheme or no host.
std::optional<std::pair<std::string, std::string>> scheme_and_host(std::string_view url) {
  std::size_t colon = url.find("://");
  // An empty scheme is turned away here, which is what makes reading scheme[0] below valid.
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  bool scheme_ok = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                   std::all_of(scheme.begin(), scheme.end(),
                               [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
  if (!scheme_ok) return std::nullopt;
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User information ends at the last @. It has to go before the port is cut off, since it may
  // hold a colon itself: u:p@h:8443 becomes h:8443, and then h.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  // An IPv6 literal contains colons, so its end is the closing bracket, not the first colon.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return std::pair{ascii_text::lower(scheme), ascii_text::lower(host)};
}

std::string_view channel_file(std::string_view channel) {
  for (const auto& [name, stem] : CHANNEL_FILES) {
    if (name == channel) return stem;
  }
  return "latest";
}

}  // namespace

// The result refers to a member of this robot, so it must not outlive the robot.
const std::string& Robot::label() const {
  if (!name.empty()) return name;
  if (!serial.empty()) return serial;
  return host;
}

// Writes one member of the table under its name, for the two to_dict forms below.
#define CORVALE_WRITE_FIELD(field, kind, ...) out[#field] = field;

Json Robot::to_dict() const {
  Json out = Json::object();
  CORVALE_ROBOT_FIELDS(CORVALE_WRITE_FIELD)
  return out;
}

bool Settings::configured() const {
  if (has_account()) return true;
  // Only the address counts here: a disabled robot with a host still makes the install configured.
  return std::any_of(robots.begin(), robots.end(), [](const Robot& robot) { return !robot.host.empty(); });
}

std::vector<Robot> Settings::active_robots() const {
  std::vector<Robot> active;
  std::copy_if(robots.begin(), robots.end(), std::back_inserter(active), [](const Robot& r) { return r.enabled; });
  return active;
}

std::string Settings::manifest_url() const {
  std::string override_url(ascii_text::trim(update_manifest_url));
  // An override equal to a channel's own address is passed over without a warning. Honouring it
  // would pin the install: with update_channel at testing, a stored latest.json address would win
  // over the choice.
  bool stale = std::find(CHANNEL_URLS.begin(), CHANNEL_URLS.end(), override_url) != CHANNEL_URLS.end() ||
               override_url.find(LEGACY_MANIFEST_LOCATION) != std::string::npos;
  if (!override_url.empty() && !stale) {
    if (manifest_host_allowed(override_url)) return override_url;
    std::vector<std::string_view> hosts(MANIFEST_HOSTS.begin(), MANIFEST_HOSTS.end());
    std::sort(hosts.begin(), hosts.end());
    std::string allowed;
    for (std::string_view host : hosts) allowed += (allowed.empty() ? "" : ", ") + std::string(host);
    log::named<"config">()->warn("ignoring update_manifest_url {}: updates may only come from {}", override_url,
                                 allowed);
  }
  return std::string(MANIFEST_BASE) + std::string(channel_file(update_channel)) + ".json";
}

Json Settings::to_dict() const {
  Json out = Json::object();
  // Robots are structs rather than table fields, so they are handled by hand here, in from_dict
  // and in copy_fields.
  Json robot_list = Json::array();
  for (const Robot& robot : robots) robot_list.push_back(robot.to_dict());
  out["robots"] = std::move(robot_list);
  CORVALE_SETTINGS_FIELDS(CORVALE_WRITE_FIELD)
  return out;
}

Json Settings::public_dict() const {
  Json out = to_dict();
  for (std::string_view field : SECRET_FIELDS) {
    std::string key(field);
    // Emptiness must be read before the erase. A stored smtp_password gives has_smtp_password
    // true, an empty one false, and the value itself leaves the document either way.
    bool has = !is_empty_value(out[key]);
    out.erase(key);
    out["has_" + key] = has;
  }
  std::string helo;
  try {
    helo = smtp_client::helo_name(smtp_helo, smtp_to);
  } catch (const std::exception&) {
    helo.clear();  // the settings page shows an empty name rather than failing
  }
  out["smtp_helo_effective"] = helo;
  return out;
}

Settings Settings::from_dict(const Json& input) {
  // A document that is not truthy is read as an empty map, so it gives default fields instead of a
  // TypeError.
  const Json source = detail::is_truthy(input) ? input : Json::object();
  if (!source.is_object()) {
    throw TypeError(std::string("the settings document is ") + source.type_name() + ", not a map");
  }
  constexpr std::string_view where;
  Settings target;
  target.robots = robots_from(source);
  CORVALE_SETTINGS_FIELDS(CORVALE_READ_FIELD)
  target.migrated = detail::apply_migrations(target, source);
  return target;
}
#undef CORVALE_READ_FIELD
#undef CORVALE_WRITE_FIELD

// Each match ends in a continue of the outer loop, so the throw is reached only when no field has
// the name. Names before the unknown one have been copied by then.
void copy_fields(const Settings& from, Settings& to, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (name == "robots") {
      to.robots = from.robots;
      continue;
    }
#define CORVALE_COPY_FIELD(field, kind, ...) \
  if (name == #field) {                      \
    to.field = from.field;                   \
    continue;                                \
  }
    CORVALE_SETTINGS_FIELDS(CORVALE_COPY_FIELD)
#undef CORVALE_COPY_FIELD
    throw ValueError("not a settings field: " + std::string(name));
  }
}

bool manifest_host_allowed(std::string_view url) {
  auto parts = scheme_and_host(ascii_text::trim(url));
  if (!parts || parts->first != "https") return false;
  // The host must equal a list entry in full, so a subdomain of a listed host is refused. The port
  // plays no part.
  return std::find(MANIFEST_HOSTS.begin(), MANIFEST_HOSTS.end(), parts->second) != MANIFEST_HOSTS.end();
}

bool is_empty_value(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  return (value.is_array() || value.is_object()) && value.empty();
}

}  // namespace corvale::config
