// Whether Windows has this computer's network marked Public: the installer's firewall rule
// admits the service's ports on Private networks only, so phones on the LAN time out while
// the page works on the host itself. The query starts PowerShell, which is slow, so the answer
// is cached and refreshed on a background thread and no caller ever waits. Elsewhere the answer
// is empty at once. Safe from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/base/one_shots.h"
#include "app/base/subprocess.h"
#include "app/settings/config_paths.h"

namespace corvale::netprofile {

inline constexpr double REFRESH_S = 300.0;
inline constexpr double QUERY_TIMEOUT_S = 15.0;
inline constexpr std::string_view QUERY_SCRIPT =
    "Get-NetConnectionProfile | ForEach-Object { $_.Name + '|' + $_.NetworkCategory + '|' + $_.IPv4Connectivity }";

using Names = std::vector<std::string>;
using Command = std::vector<std::string>;
using Runner = std::function<subprocess::Result(const Command&, double)>;

// `powershell -NoProfile -Command <QUERY_SCRIPT>` (the Windows runner starts it without a
// console window).
Command query_command();

// The connected networks marked Public in the query's "name|category|connectivity" lines.
Names parse(std::string_view text);

// A fresh query's answer; absent when not on Windows or when the query fails to run.
std::optional<Names> read(config::Platform platform, const Runner& run);

// The cached answer. An empty list means "nothing to say": not Windows, no answer yet,
// unreadable, or no Public network. The clock and reader must outlive it; the destructor
// waits for a refresh under way.
class Cache {
 public:
  Cache(config::Platform platform, std::function<std::optional<Names>()> reader, Clock& clock);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The last known list, starting a refresh (thread "network-category") when none has
  // finished yet or the last finished more than REFRESH_S ago and none is running.
  Names public_networks();

 private:
  void refresh();

  const config::Platform platform_;
  std::function<std::optional<Names>()> reader_;
  Clock& clock_;
  std::mutex mutex_;
  std::optional<double> at_;  // monotonic time of the last finished refresh
  std::optional<Names> public_;
  bool busy_ = false;
  OneShots refreshes_;  // last: joined before the state it writes goes
};

// The process's own cache over this machine's PowerShell.
Names public_networks();

}  // namespace corvale::netprofile
