/*
 * Turns the text of one device-type file into a DeviceType, or throws a DeviceRegistryError that
 * carries the file's name. parse_device_type_file parses the text, then type_of walks the JSON
 * object and passes the entries of each list to the reader for that kind. Those readers rest on
 * small helpers that fetch one member and insist on its JSON type, throwing Unexpected when it
 * does not fit. The outermost function rewords such errors, while a DeviceRegistryError raised
 * deeper down passes through as it is. Reading ends at the first problem, so a caller gets a whole
 * DeviceType or none.
 */
#include "vandrel/device_type_file.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/base/json_text.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

// A file that breaks a rule the registry has no wording of its own for.
class Unexpected : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Status fields and controls have separate sets, so a "switch" listed under "fields" is refused. A
// std::set iterates in sorted order, which fixes the order of names in the error text.
const std::set<std::string> FIELD_ENTITY_TYPES = {"sensor", "binary_sensor", "device_tracker"};
const std::set<std::string> CONTROL_ENTITY_TYPES = {"button", "number", "select", "switch"};

// The length is 1 only while `out` holds just the brace, so the first name gets no comma: button
// and number give {'button', 'number'}.
std::string braced(const std::set<std::string>& names) {
  std::string out = "{";
  for (const std::string& name : names) out += (out.size() > 1 ? ", '" : "'") + name + "'";
  return out + "}";
}

// The result refers into `object` and is valid only as long as that is. A key holding null counts
// as present here; text() then refuses the null.
const Json& member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) throw Unexpected(std::string("missing key '") + key + "'");
  return *found;
}

// `key` serves the error text only; for an element of a list it is the key of the list.
std::string text(const Json& value, const char* key) {
  if (!value.is_string()) throw Unexpected(std::string("'") + key + "' is not a text");
  return value.get<std::string>();
}

std::string text_member(const Json& object, const char* key) { return text(member(object, key), key); }

// A missing key and an explicit null mean the same, but a value of another type is an error rather
// than absent. The other optional readers below follow the same rule.
std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return text(*found, key);
}

std::optional<double> optional_number(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_number()) throw Unexpected(std::string("'") + key + "' is not a number");
  return found->get<double>();
}

// Only JSON true and false are taken: 0 or "false" throws instead of being converted.
bool flag(const Json& object, const char* key, bool fallback) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  if (!found->is_boolean()) throw Unexpected(std::string("'") + key + "' is not a boolean");
  return found->get<bool>();
}

// Absence is a null Json here, not an empty optional, so a caller can still tell it from an empty
// object {}.
Json optional_object(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  if (!found->is_object()) throw Unexpected(std::string("'") + key + "' is not an object");
  return *found;
}

// EMPTY is static because a reference is returned; a local array would be gone by the time the
// caller loops over it.
const Json& list_member(const Json& object, const char* key) {
  static const Json EMPTY = Json::array();
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return EMPTY;
  if (!found->is_array()) throw Unexpected(std::string("'") + key + "' is not a list");
  return *found;
}

// Keeps "no list given" apart from "an empty list": a missing key or null gives nullopt, [] gives
// an empty vector. A value that is not a list gets past the first test and is refused by
// list_member.
template <typename T, typename Read>
std::optional<std::vector<T>> optional_list(const Json& object, const char* key, Read read) {
  if (!object.contains(key) || object[key].is_null()) return std::nullopt;
  std::vector<T> out;
  for (const Json& item : list_member(object, key)) out.push_back(read(item));
  return out;
}

template <typename Entry, typename Read>
std::vector<Entry> entries(const Json& file, const char* key, Read read) {
  std::vector<Entry> out;
  for (const Json& item : list_member(file, key)) {
    // Checked before `read` runs, so that a stray text or number is reported as such and not as an
    // object lacking its first key.
    if (!item.is_object()) throw Unexpected(std::string("an entry of '") + key + "' is not an object");
    out.push_back(read(item));
  }
  return out;
}

// Reads both "topics" and "control_topics". Braced initialisers are evaluated left to right, so a
// missing name is reported before a missing template.
TopicDefinition topic_of(const Json& entry) {
  return {text_member(entry, "name"), text_member(entry, "template"), optional_text(entry, "description").value_or("")};
}

ApiDefinition api_of(const Json& entry) {
  return {text_member(entry, "name"), text_member(entry, "method"), text_member(entry, "path_template"),
          optional_text(entry, "description").value_or("")};
}

// The required keys of a definition, checked in order; `what` names the kind in the error.
void require(const Json& entry, std::initializer_list<const char*> keys, const std::string& what,
             const std::string& file) {
  // Tests presence only. A required key set to null passes here and fails later in text_member,
  // with the "Unexpected error" wording.
  for (const char* key : keys) {
    if (!entry.contains(key)) {
      throw DeviceRegistryError("Missing required field '" + std::string(key) + "' in " + what + " definition in " +
                                file);
    }
  }
}

// `where` is put straight before the file name, so it has to end in a space or be empty:
// "control_fields in " gives "in control_fields in x.json", and "" gives "in x.json".
void check_entity_type(const std::string& entity_type, const std::set<std::string>& allowed, const std::string& where,
                       const std::string& file) {
  if (allowed.contains(entity_type)) return;
  throw DeviceRegistryError("Invalid entity_type '" + entity_type + "' in " + where + file + ". Must be one of " +
                            braced(allowed));
}

// The members status fields and controls share.
template <typename Definition>
Definition common_of(const Json& entry) {
  // Definition may be any default-constructible type with these members. The first three are
  // mandatory, the rest may be missing or null.
  Definition field;
  field.path = text_member(entry, "path");
  field.name = text_member(entry, "name");
  field.entity_type = text_member(entry, "entity_type");
  field.unit = optional_text(entry, "unit");
  field.icon = optional_text(entry, "icon");
  field.category = optional_text(entry, "category");
  field.value_map = optional_object(entry, "value_map");
  field.enabled_by_default = flag(entry, "enabled_by_default", true);
  return field;
}

FieldDefinition field_of(const Json& entry, const std::string& file) {
  // Has to come before common_of, whose text_member would otherwise report a missing key first, in
  // the generic wording.
  require(entry, {"path", "name", "entity_type"}, "field", file);
  auto field = common_of<FieldDefinition>(entry);
  // Runs after all shared members are read, so an icon of the wrong type is reported ahead of an
  // entity type outside the set.
  check_entity_type(field.entity_type, FIELD_ENTITY_TYPES, "", file);
  field.device_class = optional_text(entry, "device_class");
  field.custom_extractor = optional_text(entry, "custom_extractor");
  return field;
}

ControlFieldDefinition control_field_of(const Json& entry, const std::string& file) {
  require(entry, {"path", "name", "entity_type", "command_topic"}, "control_field", file);
  auto field = common_of<ControlFieldDefinition>(entry);
  check_entity_type(field.entity_type, CONTROL_ENTITY_TYPES, "control_fields in ", file);
  field.command_topic = text_member(entry, "command_topic");
  field.command_key = optional_text(entry, "command_key");
  // A bad element is reported under the name of the list: 3 in "options" gives "'options' is not a
  // text".
  field.options = optional_list<std::string>(entry, "options", [](const Json& v) { return text(v, "options"); });
  field.state_value_map = optional_object(entry, "state_value_map");
  field.extra_payload = optional_object(entry, "extra_payload");
  field.command_builder = optional_text(entry, "command_builder");
  field.min_value = optional_number(entry, "min");
  field.max_value = optional_number(entry, "max");
  field.step = optional_number(entry, "step");
  field.compatible_head_types = optional_list<int>(entry, "compatible_head_types", [](const Json& v) {
    // A number held as floating point is refused too, even 2.0; nothing is rounded.
    if (!v.is_number_integer()) throw Unexpected("'compatible_head_types' holds a value that is not a whole number");
    return v.get<int>();
  });
  return field;
}

DeviceType type_of(const Json& json, const std::string& file) {
  // Without this test a top-level list would be reported as a missing "type_id".
  if (!json.is_object()) throw Unexpected("the file is not a JSON object");
  if (!json.contains("type_id")) throw DeviceRegistryError("Missing 'type_id' in " + file);
  if (!json.contains("name")) throw DeviceRegistryError("Missing 'name' in " + file);
  DeviceType type;
  type.type_id = text_member(json, "type_id");
  type.name = text_member(json, "name");
  type.topics = entries<TopicDefinition>(json, "topics", topic_of);
  type.apis = entries<ApiDefinition>(json, "apis", api_of);
  type.status_fields = entries<FieldDefinition>(json, "fields", [&](const Json& e) { return field_of(e, file); });
  // These entries are plain texts, so entries(), which accepts objects only, cannot read them.
  for (const Json& command : list_member(json, "control_commands")) {
    type.control_commands.push_back(text(command, "control_commands"));
  }
  type.control_topics = entries<ControlTopicDefinition>(json, "control_topics", topic_of);
  type.control_fields =
      entries<ControlFieldDefinition>(json, "control_fields", [&](const Json& e) { return control_field_of(e, file); });
  return type;
}

}  // namespace

DeviceType parse_device_type_file(const DeviceFile& file) {
  Json json;
  try {
    json = corvale::json_text::parse(file.text);
  } catch (const corvale::ValueError& e) {
    throw DeviceRegistryError("Invalid JSON in " + file.name + ": " + e.what());
  }
  try {
    return type_of(json, file.name);
  } catch (const DeviceRegistryError&) {
    // This error already names the file and the problem; it goes on unchanged instead of gaining
    // the prefix added below.
    throw;
  } catch (const std::exception& e) {
    // Unexpected ends up here, as do the JSON library's own exceptions. A topic without a template
    // in x.json gives "Unexpected error loading x.json: missing key 'template'".
    throw DeviceRegistryError("Unexpected error loading " + file.name + ": " + e.what());
  }
}

}  // namespace vandrel
