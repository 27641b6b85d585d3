// The advertisement's publisher on the avahi daemon: a threaded avahi poll, one client and one
// entry group holding the address record and the service. Never used by tests.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <stdexcept>

#include "app/bridge/ha_discovery.h"

namespace corvale::ha_discovery {

namespace {

// avahi takes names without the root's trailing dot, and the type without the domain.
std::string without_dot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// "_http._tcp.local." has 17 characters and loses the 7 of the suffix, giving "_http._tcp"; a type
// with another ending loses at most its final dot.
std::string bare_type(const std::string& type) {
  const std::string suffix = ".local.";
  return type.ends_with(suffix) ? type.substr(0, type.size() - suffix.size()) : without_dot(type);
}

// Owns the poll, client and group until withdraw, which the destructor also runs; a copy would
// free the same avahi objects twice.
class AvahiPublisher final : public Publisher {
 public:
  AvahiPublisher(AvahiThreadedPoll* poll, AvahiClient* client) : poll_(poll), client_(client) {}
  ~AvahiPublisher() override { withdraw(); }
  AvahiPublisher(const AvahiPublisher&) = delete;
  AvahiPublisher& operator=(const AvahiPublisher&) = delete;

  void publish(const Record& record) override {
    // The poll's own thread drives the client, so calls made from this one must hold the poll's
    // lock.
    avahi_threaded_poll_lock(poll_);
    const int rc = add(record);
    avahi_threaded_poll_unlock(poll_);
    // Thrown only after the unlock, so that a failed publish does not leave the poll's thread
    // blocked.
    if (rc < 0) throw std::runtime_error(avahi_strerror(rc));
  }

  void withdraw() override {
    if (poll_ == nullptr) return;
    // Stopping waits for the poll's thread to end, so the frees below cannot race with it. The
    // group goes before the client, because freeing a client frees its groups too; the poll goes
    // last, since the client's watches live in it.
    avahi_threaded_poll_stop(poll_);
    if (group_ != nullptr) avahi_entry_group_free(group_);
    if (client_ != nullptr) avahi_client_free(client_);
    avahi_threaded_poll_free(poll_);
    group_ = nullptr;
    client_ = nullptr;
    poll_ = nullptr;
  }

 private:
  int add(const Record& record) {
    group_ = avahi_entry_group_new(client_, nullptr, nullptr);
    if (group_ == nullptr) return avahi_client_errno(client_);
    AvahiAddress address{};
    if (avahi_address_parse(record.address.c_str(), AVAHI_PROTO_INET, &address) == nullptr) {
      return AVAHI_ERR_INVALID_ADDRESS;
    }
    const std::string server = without_dot(record.server);
    // The instance must be a name, a dot and the type: "Yard._http._tcp.local." has 22 characters,
    // and taking off 17 for the type and 1 for the dot leaves "Yard".
    const std::string instance = record.instance.substr(0, record.instance.size() - record.type.size() - 1);
    const std::string txt = "version=" + record.version;
    int rc = avahi_entry_group_add_address(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                           server.c_str(), &address);
    if (rc >= 0) {
      // The null domain means the daemon's default one, and the last null ends the list of TXT
      // strings.
      rc = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                         instance.c_str(), bare_type(record.type).c_str(), nullptr, server.c_str(),
                                         static_cast<std::uint16_t>(record.port), txt.c_str(), nullptr);
    }
    // The daemon announces nothing until the commit, so an error above leaves neither record
    // published.
    if (rc >= 0) rc = avahi_entry_group_commit(group_);
    return rc;
  }

  AvahiThreadedPoll* poll_;
  AvahiClient* client_;
  AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

std::unique_ptr<Publisher> avahi_publisher() {
  AvahiThreadedPoll* poll = avahi_threaded_poll_new();
  if (poll == nullptr) return nullptr;
  int error = 0;
  // Without AVAHI_CLIENT_NO_FAIL the client fails at once when no daemon runs.
  AvahiClient* client = avahi_client_new(
      avahi_threaded_poll_get(poll), AvahiClientFlags(0), [](AvahiClient*, AvahiClientState, void*) {}, nullptr,
      &error);
  if (client == nullptr) {
    avahi_threaded_poll_free(poll);
    return nullptr;
  }
  // The client was made before the thread runs, so it needed no lock.
  if (avahi_threaded_poll_start(poll) < 0) {
    avahi_client_free(client);
    avahi_threaded_poll_free(poll);
    return nullptr;
  }
  return std::make_unique<AvahiPublisher>(poll, client);
}

}  // namespace corvale::ha_discovery
