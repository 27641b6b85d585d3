#include "app/service/host_watch.h"

#include "app/host/hardening.h"
#include "app/host/netprofile.h"

namespace corvale::host_watch {

std::pair<bool, std::string> HostWatch::secure_directory(const std::filesystem::path& directory) {
  return hardening::secure_directory(directory, hardening::this_machine());
}

std::vector<std::string> HostWatch::public_networks() { return netprofile::public_networks(); }

}  // namespace corvale::host_watch
