// The server's software routes: updates, the boot service and the support report, each given
// what it reads of the running server and the stand-down that ends the process for an update.
#include "app/host/serving.h"
#include "app/service/serve.h"
#include "app/service/server.h"
#include "app/settings/config_paths.h"
#include "app/yard/aerial_view.h"

namespace corvale::server {

void Server::add_software_routes(host::HostServices& host) {
  auto stand_down = [this](const std::string& reason, double delay) { serve::stand_down(*this, reason, delay); };
  update_context_ = std::make_unique<update_routes::Context>(
      update_routes::Context{site_.data_dir, *services_.updates, host, stand_down});
  // The maintenance service is set up after the server, so it is looked up at each press.
  update_context_->owner_pressed_install = [this] { services_.maintenance->owner_pressed_install(); };
  update_routes::register_routes(site_.routes, *update_context_);
  service_context_.stand_down = stand_down;
  service_routes::register_routes(site_.routes, service_context_);
  support_context_ = std::make_unique<support_routes::Context>(support_routes::Context{
      settings_, storage_, *services_.updates, clock_, site_.data_dir, config::log_path(),
      [this] { return combined_status()["robots"]; }, [this] { return watched_serials(); },
      [this]() -> std::optional<double> {
        const double started = started_at.load();
        return started > 0 ? std::optional(started) : std::nullopt;
      },
      [] { return serving::lan_addresses(); },
      [this] {
        const aerial_view::Services services{yard_->framing(), site_.data_dir, watched_serials()};
        return aerial_view::aerial_diagnostics(services, settings_.copy());
      }});
  support_routes::register_routes(site_.routes, *support_context_);
}

}  // namespace corvale::server
