/*
 * Runs the MQTT client against a real Mosquitto broker and checks what its handlers report, how it
 * fails and how it recovers. Each connecting test starts a broker, builds options with to(), and
 * passes handlers from recording(), which write into an Events object under its mutex. The test
 * thread then polls copies of those records, usually through eventually(), because results arrive
 * asynchronously. Events, and the clock where one is passed, must be declared before the client so
 * that they outlive it. The last test needs no broker and checks topic filter matching as plain
 * text.
 */
#include "app/base/mqtt.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/wait.h"

namespace corvale::mqtt {
namespace {

using testing::eventually;
using testing::MosquittoBroker;

// Everything the handlers saw, for assertions from the test thread.
struct Events {
  mutable std::mutex mutex;
  std::vector<ConnectResult> connects;
  std::vector<int> disconnects;
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<double> failure_times;

  // Returns a copy made under the lock, so an assertion can inspect it while handlers go on
  // appending. The mutex is not recursive, so a caller must not already hold it.
  template <typename T>
  T read(T Events::*field) const {
    std::lock_guard lock(mutex);
    return this->*field;
  }
  std::size_t accepted() const {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const ConnectResult& c : connects) n += c.accepted;
    return n;
  }
  std::size_t failures() const { return read(&Events::failure_times).size(); }
  std::size_t message_count() const { return read(&Events::messages).size(); }
};

// The returned handlers keep references to both arguments and own neither. A rejected connect is
// stored twice, as a result and as a clock reading, which lets a test with a fake clock check the
// exact moment of each failed attempt.
Handlers recording(Events& events, Clock& clock = system_clock()) {
  Handlers handlers;
  handlers.on_connect = [&events, &clock](const ConnectResult& result) {
    std::lock_guard lock(events.mutex);
    events.connects.push_back(result);
    if (!result.accepted) events.failure_times.push_back(clock.monotonic());
  };
  handlers.on_disconnect = [&events](int code, const std::string&) {
    std::lock_guard lock(events.mutex);
    events.disconnects.push_back(code);
  };
  handlers.on_message = [&events](const std::string& topic, const Payload& payload) {
    std::lock_guard lock(events.mutex);
    events.messages.emplace_back(topic, *payload);
  };
  return handlers;
}

testing::BrokerOptions broker_with(bool tls, std::vector<testing::BrokerUser> users = {},
                                   bool require_client_certificate = false) {
  testing::BrokerOptions options;
  options.tls = tls;
  options.users = std::move(users);
  options.require_client_certificate = require_client_certificate;
  return options;
}

Options to(const MosquittoBroker& broker, std::string id) {
  Options options;
  options.host = broker.host();
  options.port = broker.port();
  options.client_id = std::move(id);
  return options;
}

TEST(MqttClient, CarriesExactBytesBothWaysAndDisconnectsCleanly) {
  MosquittoBroker broker;
  Events listener_events, sender_events;
  Client listener(to(broker, "listener"), recording(listener_events));
  Client sender(to(broker, "sender"), recording(sender_events));
  listener.connect(5);
  sender.connect(5);
  // The subscription has to be in force before the sender publishes, since the broker does not
  // keep an ordinary message for a later subscriber.
  listener.subscribe_and_wait("yard/+/status", 5);
  // The explicit length carries the string past its embedded zero byte; a constructor given just
  // the pointer would stop after two bytes.
  const std::string bytes("x\x9c\x00\xff binary", 12);
  sender.publish("yard/one/status", bytes);
  sender.publish("yard/one/other", "not subscribed");
  ASSERT_TRUE(eventually([&] { return listener_events.message_count() == 1; }));
  EXPECT_EQ(listener_events.read(&Events::messages)[0], std::make_pair(std::string("yard/one/status"), bytes));

  EXPECT_TRUE(listener.connected());
  listener.disconnect();
  // The repeated call must be harmless: the list checked below still holds a single disconnect,
  // with code 0.
  listener.disconnect();
  EXPECT_FALSE(listener.connected());
  EXPECT_EQ(listener_events.read(&Events::disconnects), std::vector<int>{0});
  EXPECT_THROW(listener.publish("yard/one/status", "late"), MqttError);
  // A clean DISCONNECT: the broker logs it as such, not as a lost socket.
  EXPECT_TRUE(eventually([&] { return broker.log().find("Client listener disconnected.") != std::string::npos; }));
}

TEST(MqttClient, FirstAttemptFailuresCarryTheReason) {
  MosquittoBroker secured(broker_with(true, {{"owner", "right"}}));
  struct Case {
    const char* name;
    Options options;
    const char* reason;
  };
  // Uses the right login each time, so the CA file is the one thing that differs between the
  // failing TLS case and the successful connect at the end.
  auto tls_to = [&](std::string ca_file) {
    Options options = to(secured, "tls");
    options.port = secured.tls_port();
    options.tls = Tls{std::move(ca_file), "", "", false};
    options.login = Login{"owner", "right"};
    return options;
  };
  Options nobody = to(secured, "nobody");
  // Nothing listens on this port, so the attempt is refused at the TCP level before any MQTT
  // exchange.
  nobody.port = testing::free_loopback_port();
  Options wrong = to(secured, "wrong");
  wrong.login = Login{"owner", "wrong"};
  Options anonymous = to(secured, "anonymous");
  Case cases[] = {
      {"no broker on the port", nobody, "Connection refused"},
      {"wrong password", wrong, "not authorised"},
      {"no login", anonymous, "not authorised"},
      {"TLS with the system roots only", tls_to(""), "certificate verify failed"},
  };
  for (Case& c : cases) {
    // Fresh events and a fresh client for each case keep one failure from influencing the next.
    Events events;
    Client client(c.options, recording(events));
    try {
      client.connect(5);
      ADD_FAILURE() << c.name << ": connected";
    } catch (const MqttError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_FALSE(client.connected()) << c.name;
  }
  // Counterpart to the last case: same broker, port and login, but with the broker's own CA file.
  // Success here shows that the earlier failure came from certificate trust.
  Events events;
  Client good(tls_to(secured.ca().cert_file().string()), recording(events));
  EXPECT_NO_THROW(good.connect(5));
}

TEST(MqttClient, ClientCertificateIsPresentedWhenTheBrokerAsksForOne) {
  MosquittoBroker broker(broker_with(true, {}, true));
  testing::IssuedCertificate mine = broker.ca().issue("client", {}, {}, true);
  Options options = to(broker, "with-cert");
  options.port = broker.tls_port();
  options.tls = Tls{broker.ca().cert_file().string(), mine.cert_file.string(), mine.key_file.string(), false};
  Events events;
  Client with_cert(options, recording(events));
  EXPECT_NO_THROW(with_cert.connect(5));

  // A separate id matters because the first client is still connected, and a broker ends the older
  // session when its id is used again.
  options.client_id = "without-cert";
  options.tls = Tls{broker.ca().cert_file().string(), "", "", false};
  Client without(options, recording(events));
  EXPECT_THROW(without.connect(5), MqttError);
}

// Drives the retry loop with a fake clock, so waits of 1, 2, 4 and 8 seconds pass without real
// delay. Three attempts fail while the broker is down and the fourth succeeds after its restart.
TEST(MqttClient, ReconnectsWithDoublingDelaysAndAFreshLogin) {
  MosquittoBroker broker(broker_with(false, {{"owner", "token-1"}, {"owner2", "token-2"}}));
  testing::FakeClock clock;
  Events events;
  Handlers handlers = recording(events, clock);
  std::atomic<int> refreshes{0};
  handlers.refresh_login = [&]() -> std::optional<Login> {
    ++refreshes;
    return Login{"owner2", "token-2"};
  };
  // The connect handler needs the client, which can be built only after its handlers. The pointer
  // is filled in before connect(), so the handler does not run while it is null.
  Client* self = nullptr;
  auto record_connect = handlers.on_connect;
  // Subscribes before recording, so once accepted() reaches 2 the new session's subscribe call has
  // already been made.
  handlers.on_connect = [&, record_connect](const ConnectResult& result) {
    if (result.accepted) self->subscribe("yard/#");  // subscriptions are per session
    record_connect(result);
  };
  Options options = to(broker, "reconnecting");
  options.login = Login{"owner", "token-1"};
  Client client(options, handlers, clock);
  self = &client;
  client.connect(5);

  broker.stop();
  ASSERT_TRUE(eventually([&] { return !events.read(&Events::disconnects).empty(); }));
  EXPECT_NE(events.read(&Events::disconnects)[0], 0);
  double lost_at = clock.monotonic();
  for (std::size_t failed = 1; failed <= 3; ++failed) {
    // The client must be asleep on the fake clock before time moves; advancing earlier would start
    // its wait from the later time and leave it sleeping.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // Advances by 1, 2 and 4 seconds for failures 1, 2 and 3. The running totals give the failure
    // times lost_at + 1, + 3 and + 7 expected below.
    clock.advance(failed == 1 ? 1 : 1 << (failed - 1));
    ASSERT_TRUE(eventually([&] { return events.failures() == failed; }));
  }
  EXPECT_EQ(events.read(&Events::failure_times), (std::vector<double>{lost_at + 1, lost_at + 3, lost_at + 7}));

  broker.start();
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(8);
  ASSERT_TRUE(client.wait_connected(5));
  ASSERT_TRUE(eventually([&] { return events.accepted() == 2u; }));
  // One refresh for each retry, three failed and one accepted; the initial connect used the login
  // from the options.
  EXPECT_EQ(refreshes, 4);
  EXPECT_NE(broker.log().find("as reconnecting (p2, c1, k60, u'owner2')"), std::string::npos);

  Events sender_events;
  Options sender_options = to(broker, "sender");
  sender_options.login = Login{"owner", "token-1"};
  Client sender(sender_options, recording(sender_events));
  sender.connect(5);
  // Publishes again on every poll, because the handler's subscribe is not awaited and an early
  // message could reach the broker before the subscription. Several copies may therefore arrive,
  // hence the check for more than zero.
  ASSERT_TRUE(eventually([&] {
    sender.publish("yard/x", "after the restart");
    return events.message_count() > 0;
  }));
}

// Without a session, subscribe and publish throw instead of queueing, wait_connected gives up
// after its timeout, and disconnect does nothing harmful.
TEST(MqttClient, WaitingCallsAreRefusedWithoutASession) {
  Options options;
  options.host = "127.0.0.1";
  options.port = testing::free_loopback_port();
  Client client(options, {});
  EXPECT_THROW(client.subscribe("a/b"), MqttError);
  EXPECT_THROW(client.publish("a/b", "x"), MqttError);
  EXPECT_FALSE(client.wait_connected(0.01));
  client.disconnect();  // never started
}

// A plus sign stands for exactly one level, so a/+ does not match a/b/c, while a trailing # takes
// in the remaining levels.
TEST(TopicMatches, FollowsMqttFilterRules) {
  struct Case {
    const char* filter;
    const char* topic;
    bool matches;
  } cases[] = {
      {"snowbot/+/device/#", "snowbot/A1/device/DeviceMSG", true},
      {"snowbot/+/device/#", "snowbot/A1/app/get_map", false},
      {"snowbot/#", "snowbot/A1/device/heart_beat", true},
      {"a/+", "a/b/c", false},
      {"a/b", "a/b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(topic_matches(c.filter, c.topic), c.matches) << c.filter << " " << c.topic;
}

}  // namespace
}  // namespace corvale::mqtt
