// The LAN advertisement with a fake publisher (tests never reach avahi, nor send multicast):
// the record for host "den", the address probe on loopback, and an advertiser that is off
// without a daemon or when registering fails.
#include "app/bridge/ha_discovery.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/fakes/log_capture.h"

namespace corvale::ha_discovery {
namespace {

// Lives outside the publisher because the factory hands that one over in a unique_ptr: the test
// can read the counts even after the publisher is gone.
struct Published {
  std::vector<Record> records;
  int withdrawn = 0;
  bool refuse = false;
};

class FakePublisher final : public Publisher {
 public:
  explicit FakePublisher(Published& log) : log_(log) {}
  void publish(const Record& record) override {
    // Throws before the record is stored, so a refused registration leaves records empty.
    if (log_.refuse) throw std::runtime_error("name collision");
    log_.records.push_back(record);
  }
  void withdraw() override { ++log_.withdrawn; }

 private:
  Published& log_;
};

AdvertiserOptions fake(Published& log) {
  AdvertiserOptions options;
  // The factory keeps a reference to log, so a Published must be declared before the Advertiser
  // that uses it, and so outlive it.
  options.publisher = [&log] { return std::make_unique<FakePublisher>(log); };
  options.host_name = [] { return std::string("den"); };
  options.probe_target = "127.0.0.1";
  return options;
}

TEST(HaAdvertisement, TheRecordForHostDen) {
  const Record record = advert_record("den.example.org", "192.168.1.20", 8477, "1.0.12");
  EXPECT_EQ(record.type, "_corvale._tcp.local.");
  // The host name is cut at its first dot, den.example.org giving den; without a name, corvale
  // takes its place, as the last check shows.
  EXPECT_EQ(record.instance, "Corvale (den)._corvale._tcp.local.");
  EXPECT_EQ(record.server, "corvale-den.local.");
  EXPECT_EQ(record.address, "192.168.1.20");
  EXPECT_EQ(record.port, 8477);
  EXPECT_EQ(record.version, "1.0.12");
  EXPECT_EQ(advert_record("", "10.0.0.2", 1, "v").server, "corvale-corvale.local.") << "no host name";
}

TEST(HaAdvertisement, TheAddressProbeOnLoopback) {
  // Towards a loopback target the local address is loopback too, whatever network the machine has.
  // Text that is no address gives an empty result, not an exception.
  EXPECT_EQ(lan_address("127.0.0.1"), "127.0.0.1");
  EXPECT_FALSE(lan_address("not an address"));
}

TEST(HaAdvertisement, RegistersFromStartToStop) {
  testing::LogCapture logs;
  Published published;
  Advertiser advertiser(8477, "1.0.12", fake(published));
  advertiser.start();
  ASSERT_EQ(published.records.size(), 1u);
  EXPECT_EQ(published.records[0].instance, "Corvale (den)._corvale._tcp.local.");
  EXPECT_EQ(published.records[0].address, "127.0.0.1");
  EXPECT_TRUE(logs.contains("advertising Corvale for Home Assistant on 127.0.0.1:8477")) << logs.text();
  advertiser.stop();
  EXPECT_EQ(published.withdrawn, 1);
  EXPECT_FALSE(advertiser.registered());
  // A second stop must find nothing registered, so the count stays at 1 and withdraw() is not
  // called twice.
  advertiser.stop();
  EXPECT_EQ(published.withdrawn, 1) << "once";
}

TEST(HaAdvertisement, OffWithoutADaemonOrWhenRefused) {
  testing::LogCapture logs;
  AdvertiserOptions none;
  // A null publisher is how the factory reports that there is no daemon; start() must log that
  // once and return without throwing.
  none.publisher = [] { return std::unique_ptr<Publisher>(); };
  Advertiser without(8477, "1.0.12", none);
  without.start();
  EXPECT_FALSE(without.registered());
  EXPECT_EQ(logs.count("zeroconf unavailable; Home Assistant auto-discovery is off"), 1u) << logs.text();

  Published published;
  published.refuse = true;
  Advertiser refused(8477, "1.0.12", fake(published));
  refused.start();
  EXPECT_FALSE(refused.registered());
  EXPECT_TRUE(logs.contains("could not advertise on the network: name collision")) << logs.text();
  refused.stop();
  EXPECT_EQ(published.withdrawn, 0) << "nothing to withdraw";
}

}  // namespace
}  // namespace corvale::ha_discovery
