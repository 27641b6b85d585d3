/*
 * Turns a shape id, and for areas and pathways a head, into one robot command and waits for the
 * reply within SETTINGS_TIMEOUT. Reads send just the id and return the reply's record; saves send
 * the caller's record with the target id put in and return the whole reply. No read compares the
 * record's id with the one asked for, so that stays with the caller.
 */
#include "terrasculpt/area_params.h"

#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "terrasculpt/terrasculptor.h"
#include "vandrel/json_values.h"

namespace terrasculpt {
namespace {

// A read's record, or a new empty one when the robot sent nothing that could be one.
Json record_of(const Json& reply) {
  // Truthy data that is no object is passed on unchanged; params_for then refuses it on a save.
  const Json& data = corvale::member_or_null(reply, "data");
  return vandrel::truthy(data) ? data : Json::object();
}

}  // namespace

const ParamCommands& param_commands(const std::array<ParamCommands, 5>& table, std::string_view head) {
  for (const ParamCommands& row : table) {
    if (row.head == head) return row;
  }
  // The fallback goes by position, so the mower row must stay first in both tables.
  return table.front();
}

Json params_for(const Json& params, const Json& id) {
  if (!params.is_object()) {
    throw corvale::TypeError("settings to save must be an object, not " + corvale::json_text::compact(params));
  }
  // Works on a copy: a record read with id 1 and saved for area 7 goes out with id 7, while the
  // caller's keeps 1.
  Json payload = params;
  payload["id"] = id;  // an ordered object keeps a present member's place
  return payload;
}

Json Terrasculptor::read_area_params(const Json& area_id, std::string_view head) {
  return record_of(command(param_commands(AREA_PARAM_CMDS, head).read, {{"id", area_id}}, SETTINGS_TIMEOUT));
}

Json Terrasculptor::save_area_params(const Json& params, const Json& area_id, std::string_view head) {
  return command(param_commands(AREA_PARAM_CMDS, head).save, params_for(params, area_id), SETTINGS_TIMEOUT);
}

Json Terrasculptor::read_pathway_params(const Json& pathway_id, std::string_view head) {
  return record_of(command(param_commands(PATHWAY_PARAM_CMDS, head).read, {{"id", pathway_id}}, SETTINGS_TIMEOUT));
}

Json Terrasculptor::save_pathway_params(const Json& params, const Json& pathway_id, std::string_view head) {
  return command(param_commands(PATHWAY_PARAM_CMDS, head).save, params_for(params, pathway_id), SETTINGS_TIMEOUT);
}

Json Terrasculptor::read_sidewalk_params(const Json& sidewalk_id) {
  return record_of(command(SIDEWALK_PARAM_CMDS.read, {{"id", sidewalk_id}}, SETTINGS_TIMEOUT));
}

Json Terrasculptor::save_sidewalk_params(const Json& params, const Json& sidewalk_id) {
  return command(SIDEWALK_PARAM_CMDS.save, params_for(params, sidewalk_id), SETTINGS_TIMEOUT);
}

}  // namespace terrasculpt
