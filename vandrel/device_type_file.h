// The reading of one device-type file into a DeviceType, with the error texts of the
// registry: a missing "type_id" or "name", a field or control-field definition without a
// required key or with an entity type outside its set, and "Unexpected error loading
// {file}: {cause}" for anything else. Pure; safe from any thread. Throws DeviceRegistryError.
#pragma once

#include "vandrel/device_registry.h"

namespace vandrel {

DeviceType parse_device_type_file(const DeviceFile& file);

}  // namespace vandrel
