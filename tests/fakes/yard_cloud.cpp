/*
 * Plays the cloud for terrasculpt editors: each Link a factory makes forwards its calls to the one
 * YardCloud that made it, which counts them and keeps what was published. A publish runs the
 * test's check, is logged, is answered by the responder or the yard, and its replies go to the
 * newest subscriber before the call returns. One non-recursive mutex guards the scripted hooks,
 * the log and the counters; hooks and callbacks are copied under it and called after it is
 * released, so they may call back into the YardCloud without deadlock.
 */
#include "tests/fakes/yard_cloud.h"

#include "app/base/protocol.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "vandrel/models.h"

namespace corvale::testing {

// Holds a reference to its YardCloud, which therefore has to outlive the link.
class YardCloud::Link final : public terrasculpt::CloudLink {
 public:
  explicit Link(YardCloud& cloud) : cloud_(cloud) {}

  void login(std::string_view email, std::string_view password) override {
    std::function<void(const std::string&, const std::string&)> check;
    {
      std::lock_guard lock(cloud_.mutex_);
      // Counted before the check runs, so a refused sign-in still shows in logins().
      ++cloud_.logins_;
      check = cloud_.login_check_;
    }
    if (check) check(std::string(email), std::string(password));
  }

  std::vector<vandrel::Device> get_devices() override {
    std::lock_guard lock(cloud_.mutex_);
    std::vector<vandrel::Device> devices;
    for (const std::string& serial : cloud_.serials_) {
      devices.push_back(vandrel::parse_device(FakeRobotCloud::device_entry(serial)));
    }
    return devices;
  }

  void bind(const vandrel::Device& device) override { serial_ = device.sn; }

  void subscribe_replies(ReplyCallback callback) override {
    // A single callback is kept for the whole cloud: once a second link subscribes, replies to
    // commands from the first go to the second's callback.
    std::lock_guard lock(cloud_.mutex_);
    cloud_.newest_callback_ = std::move(callback);
  }

  Json get_map(double) override {
    std::optional<Json> given;
    std::function<void(int)> check;
    int read = 0;
    {
      std::lock_guard lock(cloud_.mutex_);
      // The number is taken under the lock, so concurrent reads get distinct ones, and a read
      // whose check throws keeps its number.
      read = ++cloud_.map_reads_;
      given = cloud_.map_reply_;
      check = cloud_.map_check_;
    }
    if (check) check(read);
    // The yard's map is read after the check, so a check that edits the yard sees its change in
    // this reply.
    Json reply = given ? *given : protocol::reply_envelope("get_map", cloud_.yard_.map());
    // The real client's reply also reaches the editor's own reply list.
    cloud_.deliver(reply);
    return reply;
  }

  std::optional<vandrel::codec::Version> firmware_version(std::string_view) override {
    std::lock_guard lock(cloud_.mutex_);
    return cloud_.firmware_;
  }

  void publish(std::string_view serial, const std::string& topic, const std::string& bytes) override {
    // The name is what follows the last slash: "a/b/get_map" gives "get_map". Without a slash
    // rfind returns npos, npos + 1 wraps to 0 and the whole topic is the name. Bytes that do not
    // decode leave a null payload.
    PublishedCommand command{std::string(serial), topic, bytes, topic.substr(topic.rfind('/') + 1),
                             protocol::decode_payload(bytes).value_or(Json())};
    std::function<void(const PublishedCommand&)> check;
    {
      std::lock_guard lock(cloud_.mutex_);
      check = cloud_.publish_check_;
    }
    if (check) check(command);
    Responder responder;
    {
      std::lock_guard lock(cloud_.mutex_);
      // Logged before it is answered, so a responder that reads published() finds its own command
      // there.
      cloud_.published_.push_back(command);
      responder = cloud_.responder_;
    }
    std::vector<Json> replies = responder ? responder(command) : cloud_.yard_answer(command);
    for (const Json& reply : replies) cloud_.deliver(reply);
  }

  void close() override {
    std::lock_guard lock(cloud_.mutex_);
    // closed_ belongs to the link but is read and set under the cloud's mutex, so two threads
    // closing one link add one to the count.
    if (!closed_) ++cloud_.closes_;
    closed_ = true;
  }

 private:
  YardCloud& cloud_;
  std::string serial_;
  bool closed_ = false;
};

YardCloud::YardCloud(std::vector<std::string> serials, Json map, Json plans)
    : serials_(std::move(serials)), yard_(std::move(map), std::move(plans)) {}

terrasculpt::LinkFactory YardCloud::links() {
  // The factory captures this, so it must not be called after the YardCloud is gone.
  return [this] {
    std::lock_guard lock(mutex_);
    ++links_made_;
    return std::make_unique<Link>(*this);
  };
}

std::unique_ptr<terrasculpt::Terrasculptor> YardCloud::editor(const std::string& serial, Clock& clock,
                                                              const std::string& email, const std::string& password) {
  auto editor = std::make_unique<terrasculpt::Terrasculptor>(email, password, serial,
                                                             terrasculpt::EditorOptions{links(), &clock});
  // Connecting happens here, so hooks meant to affect it have to be set before this call. If
  // connect throws, the unique_ptr destroys the editor.
  editor->connect();
  return editor;
}

void YardCloud::respond(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<Json> YardCloud::yard_answer(const PublishedCommand& command) {
  std::optional<FakeYard::Answer> answer = yard_.handle(command.name, command.payload);
  // No answer from the yard becomes an empty list, so publish delivers nothing.
  if (!answer) return {};
  return {protocol::reply_envelope(command.name, answer->data, answer->state, answer->msg)};
}

// Takes the mutex itself, so callers must not hold it. Without a subscriber the reply is dropped.
void YardCloud::deliver(const Json& reply) {
  terrasculpt::CloudLink::ReplyCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = newest_callback_;
  }
  if (callback) callback(reply);
}

void YardCloud::answer_map_with(std::optional<Json> reply) {
  std::lock_guard lock(mutex_);
  map_reply_ = std::move(reply);
}

void YardCloud::on_login(std::function<void(const std::string&, const std::string&)> check) {
  std::lock_guard lock(mutex_);
  login_check_ = std::move(check);
}

void YardCloud::on_map_read(std::function<void(int)> check) {
  std::lock_guard lock(mutex_);
  map_check_ = std::move(check);
}

void YardCloud::on_publish(std::function<void(const PublishedCommand&)> check) {
  std::lock_guard lock(mutex_);
  publish_check_ = std::move(check);
}

void YardCloud::set_firmware(std::optional<std::array<int, 3>> firmware) {
  std::lock_guard lock(mutex_);
  firmware_ = firmware;
}

std::vector<PublishedCommand> YardCloud::published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

std::vector<std::string> YardCloud::published_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const PublishedCommand& command : published_) names.push_back(command.name);
  return names;
}

void YardCloud::clear_published() {
  std::lock_guard lock(mutex_);
  // Empties the log alone; the counters of links, sign-ins, map reads and closes run on.
  published_.clear();
}

int YardCloud::links_made() const {
  std::lock_guard lock(mutex_);
  return links_made_;
}

int YardCloud::logins() const {
  std::lock_guard lock(mutex_);
  return logins_;
}

int YardCloud::map_reads() const {
  std::lock_guard lock(mutex_);
  return map_reads_;
}

int YardCloud::closes() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

}  // namespace corvale::testing
