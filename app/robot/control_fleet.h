// One control link per robot for the whole server, all sending through the one signed-in session
// the fleet holds; links are keyed by serial and live until close(). `Session` is the account's
// session type; each carrier keeps its own hold on it, so a session swapped out never vanishes
// under a link. Safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/log.h"
#include "app/robot/control.h"
#include "app/transport/carrier.h"

namespace corvale::control {

// What the command routes and loops use of a fleet, so a test can put its own links behind it.
class Links {
 public:
  virtual ~Links() = default;
  // The serial's link, built on first use; ControlError when it cannot be.
  virtual std::shared_ptr<RobotControl> get(const std::string& host, const std::string& serial,
                                            int port = DEFAULT_PORT) = 0;
  // The serial's link, or null; never builds one.
  virtual std::shared_ptr<RobotControl> existing(const std::string& serial) const = 0;
  // Halts every built link and puts it back to idle.
  virtual void halt_all() = 0;
  // The status objects of every built link.
  virtual Json status() const = 0;
};

inline constexpr std::string_view SIGN_IN_FIRST =
    "Sign in to your Yarbo account in Corvale's settings to control the robot.";

template <typename Session>
class BasicControlFleet final : public Links {
 public:
  using CarriersFor = std::function<transport::CarrierFactory(std::shared_ptr<Session>, std::string)>;

  // `carriers_for(session, serial)` makes a robot's carrier factory from the session. `clock`
  // paces every link; it must outlive the fleet.
  explicit BasicControlFleet(CarriersFor carriers_for, Clock& clock = system_clock())
      : carriers_for_(std::move(carriers_for)), clock_(clock) {}
  ~BasicControlFleet() override { close(); }
  BasicControlFleet(const BasicControlFleet&) = delete;
  BasicControlFleet& operator=(const BasicControlFleet&) = delete;

  // The serial's link (whatever the host), built and started on first use under the fleet's
  // lock, so concurrent first uses wait for one sign-in. Without a session: ControlError
  // SIGN_IN_FIRST; a carrier that cannot connect raises its failure and no link is entered.
  std::shared_ptr<RobotControl> get(const std::string& host, const std::string& serial,
                                    int port = DEFAULT_PORT) override {
    std::lock_guard lock(mutex_);
    if (auto found = links_.find(serial); found != links_.end()) return found->second;
    if (!session_) throw ControlError(std::string(SIGN_IN_FIRST));
    auto link = std::make_shared<RobotControl>(host, serial, port, carriers_for_(session_, serial), clock_);
    link->start();
    links_.emplace(serial, link);
    return link;
  }

  // The serial's link, or null; never builds one.
  std::shared_ptr<RobotControl> existing(const std::string& serial) const override {
    std::lock_guard lock(mutex_);
    auto found = links_.find(serial);
    return found == links_.end() ? nullptr : found->second;
  }

  // release() on every link; one failing does not keep the others moving.
  void halt_all() override {
    for (const auto& link : snapshot()) {
      try {
        link->release();
      } catch (const std::exception& e) {
        log::named<"control">()->warn("could not release {}: {}", link->serial(), e.what());
      }
    }
  }

  // Takes every link out, then closes each outside the lock. A link taken out may still be held
  // by a caller; its commands then fail "not connected".
  void close() {
    std::map<std::string, std::shared_ptr<RobotControl>> links;
    {
      std::lock_guard lock(mutex_);
      links.swap(links_);
    }
    for (auto& [serial, link] : links) link->close();
  }

  Json status() const override {
    Json statuses = Json::array();
    for (const auto& link : snapshot()) statuses.push_back(link->status());
    return statuses;
  }

  // Set by the server when the stored sign-in changes, after close(); null after a sign-out.
  void set_session(std::shared_ptr<Session> session) {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
  }
  std::shared_ptr<Session> session() const {
    std::lock_guard lock(mutex_);
    return session_;
  }

 private:
  std::vector<std::shared_ptr<RobotControl>> snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<RobotControl>> links;
    for (const auto& [serial, link] : links_) links.push_back(link);
    return links;
  }

  const CarriersFor carriers_for_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RobotControl>> links_;
  std::shared_ptr<Session> session_;
};

}  // namespace corvale::control
