// One robot of the account as the maker's robot list reports it, and the reading of that
// list. A new field the cloud adds to a device entry is ignored (and logged once per key for
// the process), so it cannot stop recording; a missing field fails the whole list with
// corvale::ValueError naming the entry and the key. Plain values; the reading is safe from
// any thread.
#pragma once

#include <string>
#include <vector>

#include "app/base/json.h"

namespace vandrel {

using corvale::Json;

struct Device {
  std::string sn;       // serial number: the robot's identity in every topic
  std::string type_id;  // device type id; empty reads as the default type
  std::string name;     // the owner's name for the robot
  std::string model;
  bool online = false;
  std::string user_type;  // optional in the list

  bool operator==(const Device&) const = default;
};

// One entry of the list: "sn", "type_id", "name", "model" and "online" required,
// "user_type" optional. `index` names the entry in errors.
Device parse_device(const Json& entry, std::size_t index = 0);

// The list out of the robot-list result (the envelope already unwrapped): its "devices"
// member, entry by entry in order.
std::vector<Device> parse_device_list(const Json& result);

}  // namespace vandrel
