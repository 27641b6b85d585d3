// The LAN advertisement that lets a Home Assistant integration find the service by itself: a
// DNS-SD service of type _corvale._tcp.local. for the web port, with an address record for
// corvale-<host>.local. and a TXT `version`. The record is a pure function; the registration
// goes through a Publisher (avahi-client where its daemon runs), which tests replace. Without a
// daemon it logs once and does nothing. Never throws; start() and stop() belong to one thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::ha_discovery {

inline constexpr std::string_view SERVICE_TYPE = "_corvale._tcp.local.";
// The LAN-address probe connects a UDP socket here, which sends nothing: a documentation
// address (TEST-NET-1), routed like any address on the internet.
inline constexpr std::string_view PROBE_TARGET = "192.0.2.1";

// The local IPv4 address this host would use to reach `target`, or absent.
std::optional<std::string> lan_address(const std::string& target = std::string(PROBE_TARGET));

// The machine's host name up to its first dot, or "corvale" when that is empty.
std::string short_host_name();

struct Record {
  std::string type;      // "_corvale._tcp.local."
  std::string instance;  // "Corvale (den)._corvale._tcp.local."
  std::string server;    // "corvale-den.local."
  std::string address;   // one IPv4 address
  int port = 0;          // the web port
  std::string version;   // the one TXT property, version=<version>
};

Record advert_record(std::string_view host, std::string_view address, int port, std::string_view version);

// Registers one record on the network. Implementations own their connection.
class Publisher {
 public:
  virtual ~Publisher() = default;
  // Throws std::exception with the reason when the record cannot be registered.
  virtual void publish(const Record& record) = 0;
  // Withdraws the record and closes the connection.
  virtual void withdraw() = 0;
};

// A publisher on the avahi daemon, or nullptr when no daemon answers.
std::unique_ptr<Publisher> avahi_publisher();

struct AdvertiserOptions {
  std::function<std::unique_ptr<Publisher>()> publisher = avahi_publisher;
  std::function<std::string()> host_name = short_host_name;
  std::string probe_target = std::string(PROBE_TARGET);
};

class Advertiser {
 public:
  Advertiser(int port, std::string version, AdvertiserOptions options = {});
  ~Advertiser();
  Advertiser(const Advertiser&) = delete;
  Advertiser& operator=(const Advertiser&) = delete;

  void start();
  void stop();
  // The record registered, or absent while off.
  const std::optional<Record>& registered() const { return registered_; }

 private:
  const int port_;
  const std::string version_;
  const AdvertiserOptions options_;
  std::unique_ptr<Publisher> publisher_;
  std::optional<Record> registered_;
};

}  // namespace corvale::ha_discovery
