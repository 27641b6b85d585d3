/*
 * Loads device-type files into a map keyed by type id and answers lookups from it. load() does the
 * parsing for both the built-in files and a folder, and a parse error leaves the caller with no
 * registry rather than a partial one. Lookups differ in strictness: reading topics may fall back
 * to the default type, while fields and control topics need the exact type. The free functions at
 * the end forward to the one built-in registry.
 */
#include "vandrel/device_registry.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/base/log.h"
#include "vandrel/device_type_file.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {


std::string_view or_default(std::string_view type_id) { return type_id.empty() ? DEFAULT_DEVICE_TYPE : type_id; }

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are on every platform, without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DeviceRegistryError("Unexpected error loading " + path.filename().string() + ": cannot read it");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

DeviceRegistry DeviceRegistry::load(std::vector<DeviceFile> files) {
  // Sorting makes the replacement rule independent of the order the files arrive in: if "a.json"
  // and "b.json" declare the same id, "b.json" wins.
  std::sort(files.begin(), files.end(), [](const DeviceFile& a, const DeviceFile& b) { return a.name < b.name; });
  DeviceRegistry registry;
  for (const DeviceFile& file : files) {
    DeviceType type = parse_device_type_file(file);
    corvale::log::named<"vandrel.devices">()->debug("Loaded device type '{}' from {} ({} fields, {} control_fields)", type.type_id, file.name,
                    type.status_fields.size(), type.control_fields.size());
    // The key is a separate copy because the type, with its own type_id, is moved into the map by
    // the same call.
    std::string id = type.type_id;
    registry.types_.insert_or_assign(std::move(id), std::move(type));
  }
  return registry;
}

DeviceRegistry DeviceRegistry::load_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // The error_code overload turns a failed check into false, so it ends in the warning instead of
  // an exception.
  if (!std::filesystem::is_directory(folder, error)) {
    corvale::log::named<"vandrel.devices">()->warn("Devices directory not found: {}", folder.string());
    return {};
  }
  std::vector<DeviceFile> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Only direct entries are seen, and the extension must match exactly, so "X.JSON" is passed
    // over. The iteration order is unspecified; load() sorts.
    if (entry.path().extension() != ".json" || entry.is_directory()) continue;
    files.push_back({entry.path().filename().string(), read_file(entry.path())});
  }
  return load(std::move(files));
}

// The map's transparent comparator lets a string_view be looked up without building a string. The
// pointer stays valid while the registry lives and the entry remains.
const DeviceType* DeviceRegistry::find(std::string_view type_id) const {
  auto found = types_.find(type_id);
  return found == types_.end() ? nullptr : &found->second;
}

const DeviceType* DeviceRegistry::get_device_type(std::string_view type_id) const {
  type_id = or_default(type_id);
  if (const DeviceType* type = find(type_id)) return type;
  // The default type itself was just looked up in vain, so a fallback would only repeat the search
  // and log a misleading line.
  if (type_id == DEFAULT_DEVICE_TYPE) return nullptr;
  corvale::log::named<"vandrel.devices">()->debug("Unknown device type '{}', falling back to '{}'", type_id, DEFAULT_DEVICE_TYPE);
  return find(DEFAULT_DEVICE_TYPE);
}

// Ordered by type id, as the map is; the pointers lead into this registry and own nothing.
std::vector<const DeviceType*> DeviceRegistry::list_device_types() const {
  std::vector<const DeviceType*> out;
  for (const auto& entry : types_) out.push_back(&entry.second);
  return out;
}

// An empty id is not read as the default type here, unlike in get_device_type(). The result is a
// copy the caller may change.
std::vector<FieldDefinition> DeviceRegistry::get_field_definitions(std::string_view type_id) const {
  const DeviceType* type = find(type_id);
  return type ? type->status_fields : std::vector<FieldDefinition>{};
}

std::vector<ControlFieldDefinition> DeviceRegistry::get_control_field_definitions(std::string_view type_id) const {
  const DeviceType* type = find(type_id);
  return type ? type->control_fields : std::vector<ControlFieldDefinition>{};
}

std::string DeviceRegistry::resolve_control_topic(std::string_view sn, std::string_view type_id,
                                                  std::string_view topic_name) const {
  // Only an empty id becomes the default type; an unfamiliar one goes on unchanged and throws
  // below.
  type_id = or_default(type_id);
  const DeviceType* type = find(type_id);
  if (type == nullptr) throw YarboSDKError("Unknown device type: " + std::string(type_id));
  for (const ControlTopicDefinition& topic : type->control_topics) {
    if (topic.name == topic_name) return fill_template(topic.topic_template, sn);
  }
  throw YarboSDKError("No control topic '" + std::string(topic_name) +
                      "' defined for device type: " + std::string(type_id));
}

const DeviceRegistry& device_registry() {
  // Initialisation of a local static is thread-safe, so concurrent first callers wait for one
  // load. If the load throws, the static stays uninitialised and the next call tries again.
  static const DeviceRegistry registry = DeviceRegistry::load(builtin_device_files());
  return registry;
}

// For "a/{sn}/b" and serial "X1" the mark is found at 2, "a/" and "X1" are appended, and the
// search resumes at 6, leaving "/b" for the tail. The inserted serial is not searched again, so a
// mark inside it cannot cause a loop.
std::string fill_template(std::string_view topic_template, std::string_view sn) {
  static constexpr std::string_view MARK = "{sn}";
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = topic_template.find(MARK, at)) != std::string_view::npos; at = found + MARK.size()) {
    out.append(topic_template.substr(at, found - at));
    out.append(sn);
  }
  out.append(topic_template.substr(at));
  return out;
}

const DeviceType* get_device_type(std::string_view type_id) { return device_registry().get_device_type(type_id); }
std::vector<const DeviceType*> list_device_types() { return device_registry().list_device_types(); }
std::vector<FieldDefinition> get_field_definitions(std::string_view type_id) {
  return device_registry().get_field_definitions(type_id);
}
std::vector<ControlFieldDefinition> get_control_field_definitions(std::string_view type_id) {
  return device_registry().get_control_field_definitions(type_id);
}
std::string resolve_control_topic(std::string_view sn, std::string_view type_id, std::string_view topic_name) {
  return device_registry().resolve_control_topic(sn, type_id, topic_name);
}

}  // namespace vandrel
