// The robot maker's cloud and one robot's yard in process, for tests of code that drives a
// map editor without brokers: links() makes terrasculpt::CloudLinks whose sign-in, robot
// list and publishes stay here, and whose commands the FakeYard answers at once on the
// publishing thread (as the client's network thread would, only sooner). A test may answer
// otherwise (respond), hand in replies itself (deliver), script sign-in failures and read
// everything that was published. Safe from any thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "terrasculpt/cloud_link.h"
#include "terrasculpt/terrasculptor.h"
#include "tests/fakes/fake_yard.h"

namespace corvale::testing {

struct PublishedCommand {
  std::string serial;
  std::string topic;
  std::string bytes;
  std::string name;  // the topic's last segment
  Json payload;      // decoded (zlib first, then plain)
};

class YardCloud {
 public:
  // Replies to deliver for one published command, in order (none: the robot stays silent).
  using Responder = std::function<std::vector<Json>(const PublishedCommand&)>;

  explicit YardCloud(std::vector<std::string> serials = {"YARDROBOT001"}, Json map = FakeYard::seeded_map(),
                     Json plans = FakeYard::seeded_plans());
  YardCloud(const YardCloud&) = delete;
  YardCloud& operator=(const YardCloud&) = delete;

  terrasculpt::LinkFactory links();
  // A connected editor for `serial` (empty: the first robot) on `clock`.
  std::unique_ptr<terrasculpt::Terrasculptor> editor(const std::string& serial = "", Clock& clock = system_clock(),
                                                     const std::string& email = "owner@example.com",
                                                     const std::string& password = "secret");

  FakeYard& yard() { return yard_; }
  // Replaces how published commands are answered; an empty responder restores the yard's.
  void respond(Responder responder);
  // The yard's own answer envelope to a command (what respond's default sends).
  std::vector<Json> yard_answer(const PublishedCommand& command);
  // Hands `reply` to the newest link's reply callback, as if the robot had sent it.
  void deliver(const Json& reply);
  // The whole reply get_map returns from now on instead of the yard's (absent: the yard's).
  void answer_map_with(std::optional<Json> reply);
  // Each get_map runs this first with its number over all links (1, 2, ...); it may throw,
  // as the client does when the broker or the network fails.
  void on_map_read(std::function<void(int read)> check);
  // Each publish runs this first; a throw is a publish that never went out (nothing logged).
  void on_publish(std::function<void(const PublishedCommand&)> check);
  // Sign-ins run this first; it may throw to refuse.
  void on_login(std::function<void(const std::string& email, const std::string& password)> check);
  // The firmware the links report for every robot (absent: none heard).
  void set_firmware(std::optional<std::array<int, 3>> firmware);

  std::vector<PublishedCommand> published() const;
  std::vector<std::string> published_names() const;
  void clear_published();
  int links_made() const;
  int logins() const;
  int map_reads() const;  // get_map calls over all links
  int closes() const;     // links closed (a second close of one link counts once)

 private:
  class Link;

  mutable std::mutex mutex_;
  std::vector<std::string> serials_;
  FakeYard yard_;
  Responder responder_;
  std::optional<Json> map_reply_;
  std::function<void(const std::string&, const std::string&)> login_check_;
  std::function<void(int)> map_check_;
  std::function<void(const PublishedCommand&)> publish_check_;
  std::optional<std::array<int, 3>> firmware_;
  std::vector<PublishedCommand> published_;
  terrasculpt::CloudLink::ReplyCallback newest_callback_;
  int links_made_ = 0;
  int logins_ = 0;
  int map_reads_ = 0;
  int closes_ = 0;
};

}  // namespace corvale::testing
