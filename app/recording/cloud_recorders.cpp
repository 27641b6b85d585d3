/*
 * Builds the recorder for one robot from a recorder service and a factory that opens its cloud
 * connection. The service's options are filled from a copy of the settings taken while building,
 * whereas the factory and the data-saver check hold a reference to the live settings and read them
 * at each call. The finished service belongs to a thin adapter that passes the calls of the
 * recorder interface on to it.
 */
#include "app/recording/cloud_recorders.h"

#include "app/transport/cloud.h"

namespace corvale::cloud_recorders {

namespace {

// One robot's recorder service as the server's recorder table sees it.
class ServiceRecorder final : public recorders::Recorder {
 public:
  // Takes ownership of the service, which must not be null: the methods below use it without a
  // test.
  explicit ServiceRecorder(std::unique_ptr<recorder_service::RecorderService> service) : service_(std::move(service)) {}

  bool start(const std::optional<std::string>& note) override { return service_->start(note); }
  bool stop() override { return service_->stop(); }
  void close() override { service_->close(); }
  bool running() const override { return service_->running(); }
  bool sign_in_refused() const override { return service_->sign_in_refused(); }
  // The service has its own health type, so the fields are carried over one by one, with the state
  // copied into a string the result owns.
  recorders::Health health() const override {
    const auto health = service_->health();
    return {health.connected, std::string(health.state), health.seconds_since_message, health.host};
  }
  double uptime() const override { return service_->uptime(); }
  Json status() const override { return service_->status(); }
  std::optional<std::string> last_error() const override {
    // Held in a local because `error` refers into it. A null, missing or empty error becomes
    // absent.
    const Json status = service_->status();
    const Json& error = member_or_null(status, "error");
    if (!error.is_string() || error.get<std::string>().empty()) return std::nullopt;
    return error.get<std::string>();
  }
  std::optional<std::string> serial() const override { return service_->serial(); }
  std::shared_ptr<transport::Transport> transport() const override { return service_->transport(); }

 private:
  std::unique_ptr<recorder_service::RecorderService> service_;
};

}  // namespace

recorder_service::TransportFactory transport_factory_for(config::LiveSettings& settings, const config::Robot& robot,
                                                         vandrel::ClientOptions client) {
  const std::optional<std::string> serial = robot.serial.empty() ? std::nullopt : std::optional(robot.serial);
  // The settings are captured by reference and must outlive the factory; the serial and client
  // options are copies, so `robot` need not stay alive.
  return [&settings, serial, client]() -> std::shared_ptr<transport::Transport> {
    const std::optional<config::Account> account = settings.read([](const config::Settings& s) {
      return s.has_account() ? std::optional(s.account()) : std::nullopt;
    });
    // Thrown when a transport is asked for, not when the factory is made, so a recorder can be
    // built before anyone has signed in.
    if (!account) throw transport::TransportError(std::string(NO_ACCOUNT));
    return std::make_shared<transport::CloudTransport>(account->email, account->password, serial, client);
  };
}

std::shared_ptr<recorders::Recorder> make_recorder(config::LiveSettings& settings, storage::Storage& storage,
                                                   const config::Robot& robot, Clock& clock,
                                                   vandrel::ClientOptions client) {
  const config::Settings now = settings.copy();
  recorder_service::ServiceOptions options;
  if (!robot.serial.empty()) options.serial = robot.serial;
  if (!robot.host.empty()) options.robot_host = robot.host;
  options.snapshots = now.snapshots;
  options.idle_interval_s = now.idle_interval_s;
  // Read anew at each call, unlike the two copied values above.
  options.data_saver = [&settings] { return settings.read([](const config::Settings& s) { return s.data_saver; }); };
  auto service = std::make_unique<recorder_service::RecorderService>(
      storage, transport_factory_for(settings, robot, std::move(client)), options, clock);
  return std::make_shared<ServiceRecorder>(std::move(service));
}

}  // namespace corvale::cloud_recorders
