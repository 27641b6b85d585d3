/*
 * Turns the robot-list reply into Device values, strict about structure but lenient about how
 * simple values are written. parse_device_list passes each entry with its index to parse_device,
 * which checks the required keys before reading them. One bad entry throws ValueError and fails
 * the whole list. The set of unknown keys already logged is the only state kept between calls.
 */
#include "vandrel/models.h"

#include <array>
#include <mutex>
#include <set>
#include <string_view>

#include "app/base/errors.h"
#include "app/base/log.h"

namespace vandrel {
namespace {

// These keys must be present, though their value may be null. Their order decides which missing
// key is reported first.
constexpr std::array<std::string_view, 5> REQUIRED = {"sn", "type_id", "name", "model", "online"};
constexpr std::string_view OPTIONAL_KEY = "user_type";

// The index counts from 0, so the first robot is "device entry 0".
std::string where(std::size_t index) { return "device entry " + std::to_string(index); }

bool known(std::string_view key) {
  if (key == OPTIONAL_KEY) return true;
  for (std::string_view k : REQUIRED) {
    if (k == key) return true;
  }
  return false;
}

// Each new key is worth one line, not one per entry and refresh.
void note_unknown_key(const std::string& key) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  {
    std::lock_guard lock(mutex);
    // insert() reports whether the key was new, making test and record one step under the lock.
    // The log call comes after the lock is released.
    if (!seen.insert(key).second) return;
  }
  corvale::log::get("vandrel")->info("robot list: ignoring the unknown key '{}' in device entries", key);
}

// The key must exist, because operator[] on a const Json does not handle a missing one. The number
// 1024 becomes "1024" and null becomes an empty text, but 1.5 or true throws.
std::string text_of(const Json& entry, std::string_view key, std::size_t index) {
  const Json& value = entry[std::string(key)];
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  throw corvale::ValueError(where(index) + ": '" + std::string(key) + "' is not a text");
}

bool flag_of(const Json& entry, std::string_view key, std::size_t index) {
  const Json& value = entry[std::string(key)];
  if (value.is_boolean()) return value.get<bool>();
  // Whole numbers are read as flags: 0 is false, any other true. The text "true" is refused.
  if (value.is_number_integer()) return value.get<long long>() != 0;
  if (value.is_null()) return false;
  throw corvale::ValueError(where(index) + ": '" + std::string(key) + "' is not a boolean");
}

}  // namespace

Device parse_device(const Json& entry, std::size_t index) {
  if (!entry.is_object()) throw corvale::ValueError(where(index) + " is not an object");
  for (std::string_view key : REQUIRED) {
    if (!entry.contains(key)) throw corvale::ValueError(where(index) + " has no '" + std::string(key) + "'");
  }
  for (const auto& item : entry.items()) {
    if (!known(item.key())) note_unknown_key(item.key());
  }
  Device device;
  device.sn = text_of(entry, "sn", index);
  // Catches a null serial as well, since text_of has turned it into an empty text.
  if (device.sn.empty()) throw corvale::ValueError(where(index) + " has an empty 'sn'");
  device.type_id = text_of(entry, "type_id", index);
  device.name = text_of(entry, "name", index);
  device.model = text_of(entry, "model", index);
  device.online = flag_of(entry, "online", index);
  // A missing key leaves the member as Device initialises it, whereas a null stores an empty text.
  if (entry.contains(OPTIONAL_KEY)) device.user_type = text_of(entry, OPTIONAL_KEY, index);
  return device;
}

std::vector<Device> parse_device_list(const Json& result) {
  if (!result.is_object() || !result.contains("devices")) throw corvale::ValueError("the robot list has no 'devices'");
  const Json& entries = result["devices"];
  if (!entries.is_array()) throw corvale::ValueError("the robot list's 'devices' is not a list");
  std::vector<Device> devices;
  for (std::size_t i = 0; i < entries.size(); ++i) devices.push_back(parse_device(entries[i], i));
  return devices;
}

}  // namespace vandrel
