/*
 * Finds a map feature kind by scanning SHAPE_TYPES, and turns the same table into JSON for the
 * browser.
 */
#include "terrasculpt/shape_types.h"

#include <string>

#include "terrasculpt/errors.h"

namespace terrasculpt {

const ShapeType& shape_type(std::string_view key) {
  for (const ShapeType& type : SHAPE_TYPES) {
    if (type.key == key) return type;
  }
  throw UnknownShapeKind(key);
}

Json shape_types_json() {
  Json table = Json::object();
  for (const ShapeType& type : SHAPE_TYPES) {
    // The robot's save and delete commands stay out of the browser's copy.
    table[std::string(type.key)] = {
        {"label", type.label}, {"geometry", type.geometry}, {"linksAreas", type.links_areas}};
  }
  return table;
}

}  // namespace terrasculpt
