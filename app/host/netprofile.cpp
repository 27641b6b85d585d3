/*
 * Asks PowerShell for the connection profiles, keeps the names of the Public ones that are not
 * disconnected, and hands out the last such list without waiting for a newer one. A caller gets a
 * copy made under the mutex; when the list is stale, that same call starts a background refresh,
 * which queries and parses outside the mutex and locks it only to store the result. The busy flag
 * is set and cleared under the mutex, so refreshes never overlap.
 */
#include "app/host/netprofile.h"

#include "app/base/ascii_text.h"
#include "app/base/log.h"
#include "app/base/unicode.h"

namespace corvale::netprofile {
namespace {

// Empty fields are kept so that positions hold: "Home||Internet" gives three parts, the middle one
// empty, and a line without a bar gives one.
std::vector<std::string> split_bars(std::string_view line) {
  std::vector<std::string> parts;
  while (true) {
    std::size_t bar = line.find('|');
    parts.push_back(unicode::trim(line.substr(0, bar)));
    if (bar == std::string_view::npos) return parts;
    line.remove_prefix(bar + 1);
  }
}

}  // namespace

Command query_command() { return {"powershell", "-NoProfile", "-Command", std::string(QUERY_SCRIPT)}; }

Names parse(std::string_view text) {
  Names names;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::vector<std::string> parts = split_bars(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A name and a category are the least a line must have; without a third field the network
    // counts as connected.
    if (parts.size() < 2 || parts[0].empty()) continue;
    const std::string connectivity = parts.size() > 2 ? ascii_text::lower(parts[2]) : "";
    // A disconnected profile is not why a phone cannot reach this computer.
    if (ascii_text::lower(parts[1]) == "public" && connectivity != "disconnected") names.push_back(parts[0]);
  }
  return names;
}

std::optional<Names> read(config::Platform platform, const Runner& run) {
  if (platform != config::Platform::Windows) return std::nullopt;
  subprocess::Result result;
  try {
    result = run(query_command(), QUERY_TIMEOUT_S);
  } catch (const std::exception& failure) {
    log::named<"netprofile">()->debug("could not read the network category: {}", failure.what());
    return std::nullopt;
  }
  if (!result.ok()) return std::nullopt;
  return parse(result.out);
}

Cache::Cache(config::Platform platform, std::function<std::optional<Names>()> reader, Clock& clock)
    : platform_(platform), reader_(std::move(reader)), clock_(clock) {}

Names Cache::public_networks() {
  if (platform_ != config::Platform::Windows) return {};
  bool start = false;
  Names known;
  {
    std::lock_guard lock(mutex_);
    if (public_) known = *public_;
    const bool stale = !at_ || clock_.monotonic() - *at_ > REFRESH_S;
    // Claimed in the same locked step as the staleness test, so of two callers arriving together
    // only one starts a refresh.
    if (stale && !busy_) busy_ = start = true;
  }
  if (start) refreshes_.start("network-category", [this](std::stop_token) { refresh(); });
  return known;
}

void Cache::refresh() {
  std::optional<Names> fresh;
  try {
    fresh = reader_();
  } catch (const std::exception& failure) {
    log::named<"netprofile">()->debug("could not read the network category: {}", failure.what());
  }
  // Locked only after the reader has returned, or callers would wait out the whole query.
  std::lock_guard lock(mutex_);
  // A failed read keeps the previous list, and waits as long as a successful one.
  if (fresh) public_ = std::move(fresh);
  at_ = clock_.monotonic();
  busy_ = false;
}

Names public_networks() {
  static Cache cache(
      config::current_platform(),
      [] {
        return read(config::current_platform(),
                    [](const Command& command, double timeout) { return subprocess::run(command, timeout); });
      },
      system_clock());
  return cache.public_networks();
}

}  // namespace corvale::netprofile
