// The service's watch over the machine it runs on: the data directory kept to the service
// account and the Windows network-category check. Safe from any thread.
#pragma once

#include "app/web/services.h"

namespace corvale::host_watch {

class HostWatch final : public services::HostWatch {
 public:
  std::pair<bool, std::string> secure_directory(const std::filesystem::path& directory) override;
  std::vector<std::string> public_networks() override;
};

}  // namespace corvale::host_watch
