// The yard map document of the bound robot: read whole, written one shape at a time.
#include "terrasculpt/shape_types.h"
#include "terrasculpt/terrasculptor.h"

namespace terrasculpt {

Json Terrasculptor::get_map() {
  Json reply = link().get_map(MAP_TIMEOUT);
  // Through the cloud the document sits in "data"; anything else reaches the caller as it came.
  if (reply.is_object()) {
    auto data = reply.find("data");
    if (data != reply.end()) return *data;
  }
  return reply;
}

Json Terrasculptor::save_geometry(std::string_view command, const Json& shape) { return this->command(command, shape); }

Json Terrasculptor::delete_geometry(std::string_view command, const Json& shape_id) {
  return this->command(command, Json{{"id", shape_id}});
}

Json Terrasculptor::save(std::string_view type_key, const Json& shape) {
  return save_geometry(shape_type(type_key).save, shape);
}

Json Terrasculptor::delete_shape(std::string_view type_key, const Json& shape_id) {
  return delete_geometry(shape_type(type_key).delete_command, shape_id);
}

}  // namespace terrasculpt
