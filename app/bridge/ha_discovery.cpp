/*
 * Builds a DNS-SD record from the host name, the LAN address, the port and the version, and
 * registers it through a Publisher. Advertiser::start() sets registered_ only after publish() has
 * returned, and stop() withdraws through the publisher_ that start() kept. Failures along the way
 * are logged and leave the advertiser off.
 */
#include "app/bridge/ha_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "app/base/log.h"

namespace corvale::ha_discovery {

std::optional<std::string> lan_address(const std::string& target) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(9);  // discard; a UDP connect only picks the route
  // Takes dotted IPv4 text only; a host name gives an absent result.
  if (::inet_pton(AF_INET, target.c_str(), &remote.sin_addr) != 1) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> address;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Connecting makes the kernel choose the source address, which getsockname() reads back. With no
  // route the connect fails and the result stays absent.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) address = text;
  }
  ::close(fd);
  return address;
}

std::string short_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the zeroed buffer, so the name stays terminated even if it is cut.
  if (::gethostname(name, sizeof name - 1) != 0) return "corvale";
  std::string host(name);
  // Without a dot, find() gives npos and substr() keeps the whole name.
  host = host.substr(0, host.find('.'));
  return host.empty() ? "corvale" : host;
}

Record advert_record(std::string_view host, std::string_view address, int port, std::string_view version) {
  // Cut here too, since the host_name option may supply a full name: "den.lan" becomes "den".
  std::string name(host.substr(0, host.find('.')));
  if (name.empty()) name = "corvale";
  Record record;
  record.type = std::string(SERVICE_TYPE);
  record.instance = "Corvale (" + name + ")." + record.type;
  record.server = "corvale-" + name + ".local.";
  record.address = std::string(address);
  record.port = port;
  record.version = std::string(version);
  return record;
}

Advertiser::Advertiser(int port, std::string version, AdvertiserOptions options)
    : port_(port), version_(std::move(version)), options_(std::move(options)) {}

Advertiser::~Advertiser() { stop(); }

void Advertiser::start() {
  // Tests the record, not the publisher, so a start that failed can be tried again.
  if (registered_) return;
  try {
    publisher_ = options_.publisher ? options_.publisher() : nullptr;
    if (!publisher_) {
      log::named<"ha_discovery">()->info("zeroconf unavailable; Home Assistant auto-discovery is off");
      return;
    }
    // With no route to the probe target the record carries the loopback address.
    const std::string address = lan_address(options_.probe_target).value_or("127.0.0.1");
    Record record = advert_record(options_.host_name(), address, port_, version_);
    publisher_->publish(record);
    registered_ = std::move(record);
    log::named<"ha_discovery">()->info("advertising Corvale for Home Assistant on {}:{}", address, port_);
  } catch (const std::exception& e) {
    log::named<"ha_discovery">()->debug("could not advertise on the network: {}", e.what());
    // Dropping the publisher leaves stop() nothing to withdraw.
    publisher_.reset();
  }
}

void Advertiser::stop() {
  if (!publisher_) return;
  try {
    publisher_->withdraw();
  } catch (const std::exception& e) {
    log::named<"ha_discovery">()->debug("error stopping the advertiser: {}", e.what());
  }
  // Reached even when withdraw() threw, so a later start() begins afresh.
  publisher_.reset();
  registered_.reset();
}

}  // namespace corvale::ha_discovery
