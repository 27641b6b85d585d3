/*
 * Refuses cloud recording: the factory throws NotBuilt without reading the account or clock.
 */
#include "app/cloud_source.h"

#include "app/not_built.h"

namespace corvale::cloud_source {

std::shared_ptr<transport::Transport> make_cloud_transport(const CloudAccount&, Clock&) {
  throw not_built::NotBuilt("Recording through Yarbo's cloud");
}

}  // namespace corvale::cloud_source
