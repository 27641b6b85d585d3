// fetch-map: the one command that sends anything to the robot, one read-only request.
#include <fmt/format.h>

#include <algorithm>

#include "app/base/json_text.h"
#include "app/cli/cli_commands.h"
#include "app/robot/request.h"
#include "app/store/storage.h"

namespace corvale::cli {
namespace {

// Each top-level key whose value is a non-empty list, with its length, in key order.
std::vector<std::pair<std::string, std::size_t>> feature_counts(const Json& map) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  // Anything but an object has no keys to count, so the result is empty and cmd_fetch_map prints
  // no table.
  if (!map.is_object()) return counts;
  for (const auto& [key, value] : map.items()) {
    if (value.is_array() && !value.empty()) counts.emplace_back(key, value.size());
  }
  // Pairs compare by key first, and keys are unique within an object, so the lengths never decide
  // the order.
  std::sort(counts.begin(), counts.end());
  return counts;
}

// Collects the printable names from the map's "areas" list, in map order. Entries with a missing,
// null or empty name are skipped: "Front", null and 7 give Front and 7.
std::vector<std::string> area_names(const Json& map) {
  std::vector<std::string> names;
  if (!map.is_object() || !map.contains("areas") || !map["areas"].is_array()) return names;
  for (const Json& area : map["areas"]) {
    if (!area.is_object() || !area.contains("name")) continue;
    const Json& name = area["name"];
    if (name.is_null() || (name.is_string() && name.get<std::string>().empty())) continue;
    // A name of another type is shown as its JSON text, since reading it as a string would throw.
    names.push_back(name.is_string() ? name.get<std::string>() : json_text::compact(name));
  }
  return names;
}

}  // namespace

int cmd_fetch_map(const argparse::Args& args, Context& context) {
  std::string host = args.text("robot_host");
  std::string serial = args.text("serial");
  std::string db = args.text("db");
  std::ostream& out = context.out;
  out << "Requesting the map from " << host << " (this sends a read-only request)…\n" << std::flush;
  Json map;
  try {
    map = request::fetch_map(host, serial, static_cast<int>(args.integer("robot_port")), args.real("timeout"));
  } catch (const request::RequestError& error) {
    // Leaves before the store is opened, so a failed request saves nothing.
    throw CommandError(error.what());
  }
  storage::Storage store(db, {}, context.clock);
  // The whole map is stored before the summary is worked out, so a map with no countable features
  // is saved too.
  std::int64_t id = store.save_map(map, serial);
  store.close();
  out << "\nSaved map #" << id << " to " << db << "\n";
  for (const auto& [key, count] : feature_counts(map)) out << fmt::format("  {:<16} {}\n", key, count);
  std::vector<std::string> names = area_names(map);
  if (!names.empty()) {
    std::string list;
    // The first name finds the list empty and gets no separator. This works because area_names
    // leaves out empty names.
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    out << "\nAreas: " << list << "\n";
  }
  return 0;
}

}  // namespace corvale::cli
