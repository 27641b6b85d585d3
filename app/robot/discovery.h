// Finds robots on the local network with nothing typed by the owner: open MQTT ports on the local
// subnets, each proved a robot by its traffic on snowbot/ topics, which also names its serial (a
// home broker answers on the port too). It only connects and listens, and sends nothing but a
// read-only firmware question to a robot already found. Nothing here raises for network trouble;
// safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"

namespace corvale::discovery {

inline const std::vector<int> MQTT_PORTS = {1883};
inline constexpr double DEFAULT_CONNECT_TIMEOUT = 0.4;  // seconds per TCP probe
inline constexpr double DEFAULT_LISTEN_TIMEOUT = 6.0;   // seconds per broker listened to
inline constexpr double FIRMWARE_WAIT = 2.5;            // more listening for a version once heard
inline constexpr double ENRICH_TIMEOUT = 15.0;
inline constexpr int MAX_WORKERS = 128;
inline constexpr int PROGRESS_EVERY = 16;
inline constexpr int SMALLEST_PREFIX = 16;  // the widest network a scan takes

// An open MQTT port, not yet known to be a robot.
struct Candidate {
  std::string host;
  int port = 1883;
  bool operator==(const Candidate&) const = default;
};

struct FoundRobot {
  std::string host;
  int port = 1883;
  std::string serial;
  std::optional<std::string> firmware;
  std::vector<std::string> topics_seen;  // first-seen order, no repeats
  // "<serial> at <host>:<port>", then " firmware <firmware>" when known.
  std::string text() const;
};

struct DiscoveryResult {
  std::vector<FoundRobot> robots;
  std::vector<Candidate> silent_brokers;  // open ports that showed no robot traffic
  int scanned = 0;                        // addresses x ports tried
  std::vector<std::string> subnets;       // as "192.168.1.0/24"
  double seconds = 0;
  bool found() const { return !robots.empty(); }
};

// An IPv4 network; a bare address is its own /32.
struct Network {
  std::uint32_t address = 0;  // host byte order, host bits cleared
  int prefix = 32;
  // "192.168.1.0/24" or "10.0.0.7"; ValueError naming the text when it is not one.
  static Network parse(std::string_view text);
  std::string text() const;
  // Every host address, network and broadcast excluded (a /31 or /32 keeps them all).
  std::vector<std::string> hosts() const;
};

// `progress(done, total)`, called on the probing threads.
using Progress = std::function<void(int done, int total)>;

// This machine's IPv4 addresses, loopback left out, sorted as text. Learns the outward
// address from a connected datagram socket (no packet is sent) and adds the host name's.
std::vector<std::string> local_ipv4_addresses();
// The /`prefix` networks of `addresses` worth scanning, without repeats, in first-seen
// order: loopback, link-local and container bridges (172.17. to 172.20.) are skipped.
std::vector<std::string> candidate_subnets(int prefix, const std::vector<std::string>& addresses);
std::vector<std::string> candidate_subnets(int prefix = 24);

struct ScanResult {
  std::vector<Candidate> open;  // in target order
  int tried = 0;
};
// Probes every host of `networks` on every port with MAX_WORKERS parallel connects;
// `progress` after every 16th finished probe and once with (total, total) at the end.
// ValueError for a network that does not parse or is wider than SMALLEST_PREFIX.
ScanResult scan_for_brokers(const std::vector<std::string>& networks, const std::vector<int>& ports = MQTT_PORTS,
                            double timeout = DEFAULT_CONNECT_TIMEOUT, const Progress& progress = {});

// Listens on the broker for robot traffic; absent when it cannot be reached or stays
// silent for `timeout`. `clock` paces the listening.
std::optional<FoundRobot> identify(const std::string& host, int port = 1883, double timeout = DEFAULT_LISTEN_TIMEOUT,
                                   Clock& clock = system_clock());

// The robot with its firmware asked for and filled in when it answers; unchanged otherwise.
FoundRobot enrich(FoundRobot robot, double timeout = ENRICH_TIMEOUT);

struct DiscoverOptions {
  std::optional<std::vector<std::string>> networks;  // absent: candidate_subnets()
  double listen_timeout = DEFAULT_LISTEN_TIMEOUT;
  Progress progress;
  bool fetch_details = true;
  std::vector<int> ports = MQTT_PORTS;
  double connect_timeout = DEFAULT_CONNECT_TIMEOUT;
  double enrich_timeout = ENRICH_TIMEOUT;
};
// Scan, then listen to each open port in turn: robots first, silent brokers apart (a
// docked robot may be silent).
DiscoveryResult discover(const DiscoverOptions& options = {}, Clock& clock = system_clock());

}  // namespace corvale::discovery
