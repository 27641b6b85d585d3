// The embedded broker as Home Assistant meets it: Debian's mosquitto on a free loopback port
// with our login plugin. Only the generated login gets in; a port in use is mosquitto's own
// reason; a killed child comes back; the password file holds one fresh Argon2id hash.
#include "app/bridge/ha_broker.h"

#include <argon2.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/base/mqtt.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::ha_broker {
namespace {

// A file that cannot be opened reads as an empty string, not an exception, so a missing password
// file fails the checks on its text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The password file goes into the test's own temporary folder, and the 0.05 s first restart delay
// keeps the killed-child test well inside its 10 s wait.
BrokerOptions loopback_options(const std::filesystem::path& folder, int port) {
  BrokerOptions options;
  options.port = port;
  options.username = "homeassistant";
  options.password = "s3cret-pass";
  options.passwd_path = folder / "ha-passwd";
  options.bind = "127.0.0.1";
  options.restart_initial_s = 0.05;
  return options;
}

// One connection attempt's outcome: empty when accepted, else the refusal.
std::string try_login(int port, std::optional<mqtt::Login> login) {
  mqtt::Options options;
  options.host = "127.0.0.1";
  options.port = port;
  options.login = std::move(login);
  mqtt::Client client(options, {});
  try {
    client.connect(5.0);
  } catch (const mqtt::MqttError& e) {
    // The refusal text is what tells failure from success, so a refused login and a port where
    // nobody listens look alike to the callers, which compare with the empty string alone.
    return e.what();
  }
  client.disconnect();
  return "";
}

TEST(HaCredentials, FilledOnceAndKept) {
  config::Settings settings;
  const auto [username, password] = ensure_credentials(settings);
  EXPECT_EQ(username, "homeassistant");
  EXPECT_EQ(password.size(), 24u);
  EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
      << password;
  EXPECT_EQ(settings.ha_password, password);
  EXPECT_EQ(ensure_credentials(settings).second, password) << "a stored password stays";
  config::Settings other;
  EXPECT_NE(ensure_credentials(other).second, password);
}

TEST(HaCredentials, PasswordFileHoldsOneFreshArgon2idLine) {
  testing::TempDir folder;
  // The data folder does not exist yet, so writing the file has to create its parent too.
  const auto path = folder.path() / "data" / "ha-passwd";
  write_password_file(path, "homeassistant", "pw");
  const std::string first = read_file(path);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(first.starts_with("homeassistant:$argon2id$")) << first;
  ASSERT_TRUE(first.ends_with("\n"));
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1);
  // The prefix "homeassistant:" is 14 characters and the final newline is one more: from a file of
  // 112 characters this takes 112 - 15 = 97, starting at the first $.
  const std::string hash = first.substr(14, first.size() - 15);
  // The encoded hash carries its own salt and costs, so checking needs just the password and its
  // length, 2.
  EXPECT_EQ(argon2id_verify(hash.c_str(), "pw", 2), ARGON2_OK);
  EXPECT_NE(argon2id_verify(hash.c_str(), "pW", 2), ARGON2_OK);
  write_password_file(path, "homeassistant", "pw");
  EXPECT_NE(read_file(path), first) << "a fresh salt at every write";
}

TEST(HaEmbeddedBroker, OnlyTheGeneratedLoginGetsIn) {
  testing::TempDir folder;
  EmbeddedBroker broker(loopback_options(folder.path(), testing::free_loopback_port()));
  broker.start();
  const int port = broker.port();
  // The good login goes first: it shows that the broker is up, so the refusals after it come from
  // the login check.
  EXPECT_EQ(try_login(port, mqtt::Login{"homeassistant", "s3cret-pass"}), "");
  EXPECT_NE(try_login(port, std::nullopt), "") << "anonymous";
  EXPECT_NE(try_login(port, mqtt::Login{"homeassistant", "wrong"}), "") << "wrong password";
  EXPECT_NE(try_login(port, mqtt::Login{"someone", "s3cret-pass"}), "") << "unknown name";
  EXPECT_NE(try_login(port, mqtt::Login{"homeassistant", ""}), "") << "empty password";
  broker.stop();
  EXPECT_NE(try_login(port, mqtt::Login{"homeassistant", "s3cret-pass"}), "") << "stopped";
}

TEST(HaEmbeddedBroker, APortInUseIsMosquittosReason) {
  testing::TempDir folder;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // The bind asked for port 0, so the kernel chose the port, and getsockname reads it back for the
  // broker. The socket stays open and listening until after the start attempt.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  EmbeddedBroker broker(loopback_options(folder.path(), ntohs(address.sin_port)));
  try {
    broker.start();
    ADD_FAILURE() << "started on a port in use";
  } catch (const BrokerError& e) {
    EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
  }
  ::close(fd);
}

TEST(HaEmbeddedBroker, AKilledChildComesBack) {
  testing::TempDir folder;
  EmbeddedBroker broker(loopback_options(folder.path(), testing::free_loopback_port()));
  broker.start();
  const auto first = broker.child_pid();
  ASSERT_TRUE(first);
  ::kill(*first, SIGKILL);
  std::optional<pid_t> second;
  // A new pid alone is not enough, since the new child may not be listening yet; the login must
  // pass as well. The pid stays in second for the check after the stop.
  ASSERT_TRUE(testing::eventually(
      [&] {
        second = broker.child_pid();
        return second && *second != *first &&
               try_login(broker.port(), mqtt::Login{"homeassistant", "s3cret-pass"}).empty();
      },
      std::chrono::seconds(10)));
  broker.stop();
  EXPECT_FALSE(broker.child_pid());
  // Signal 0 delivers nothing and just tests whether the pid exists. A dead child that nobody has
  // waited for would still count as existing, so this also needs stop() to reap it.
  EXPECT_NE(::kill(*second, 0), 0) << "the child ends with the broker";
}

}  // namespace
}  // namespace corvale::ha_broker
