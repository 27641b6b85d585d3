/*
 * Creates the bound facades for one robot. Each accessor wraps the client in a new module facade
 * and hands it over with copies of the device and its data, so a facade may outlive the
 * BoundYarboDevice it came from, but not the client.
 */
#include "vandrel/bound.h"

#include "app/base/log.h"

namespace vandrel {

// Defined here so that the header's template does not need the logging header.
void detail::log_bound_call(std::string_view module_name, std::string_view operation, std::string_view sn) {
  corvale::log::get("vandrel.modules")->debug("{}.{} sn={}", module_name, operation, sn);
}

BoundYarboDevice::BoundYarboDevice(ClientProtocol& client, Device device, std::optional<Json> device_data)
    : client_(&client), device_(std::move(device)), device_data_(std::move(device_data)) {}

BoundCoreModule BoundYarboDevice::core() const { return {CoreModule(*client_), device_, device_data_}; }
BoundMowerModule BoundYarboDevice::mower() const { return {MowerModule(*client_), device_, device_data_}; }

BoundSnowBlowerModule BoundYarboDevice::snow_blower() const {
  return {SnowBlowerModule(*client_), device_, device_data_};
}

// The kinds without commands of their own are the base facade with their kind.
BoundYarboModule BoundYarboDevice::blower() const { return {BlowerModule(*client_), device_, device_data_}; }
BoundYarboModule BoundYarboDevice::trimmer() const { return {TrimmerModule(*client_), device_, device_data_}; }
BoundYarboModule BoundYarboDevice::plow() const { return {PlowModule(*client_), device_, device_data_}; }
BoundYarboModule BoundYarboDevice::sam() const { return {SmartAssistModule(*client_), device_, device_data_}; }

}  // namespace vandrel
