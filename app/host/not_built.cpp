// The stand-in error for what this build does not have yet (see not_built.h).
#include "app/host/not_built.h"

namespace corvale::not_built {

NotBuilt::NotBuilt(std::string_view feature) : Error(message(feature)) {}

std::string message(std::string_view feature) { return std::string(feature) + " is not built yet."; }

}  // namespace corvale::not_built
