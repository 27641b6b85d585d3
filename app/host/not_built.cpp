// The stand-ins for what this build does not have yet (the list is in not_built.h).
#include "app/host/not_built.h"

#include "app/host/host_services.h"

namespace corvale::not_built {

NotBuilt::NotBuilt(std::string_view feature) : Error(message(feature)) {}

std::string message(std::string_view feature) { return std::string(feature) + " is not built yet."; }

}  // namespace corvale::not_built

namespace corvale::host {
namespace {

[[noreturn]] void unavailable(std::string_view what) { throw not_built::NotBuilt(what); }

}  // namespace

std::optional<std::vector<std::string>> HostServices::restart_command() { return std::nullopt; }

SourceUpdate HostServices::source_update(std::string_view, const Release&, bool) {
  unavailable("Updating this install in place");
}

}  // namespace corvale::host
