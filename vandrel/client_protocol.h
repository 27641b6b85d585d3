// What the command facades need of a cloud client: the robot's subscriptions, the fixed
// queries and the publishing of one command. YarboClient provides it; tests of the facades
// give a stand-in that records the calls. Failures are the client's, raised unchanged.
#pragma once

#include <string_view>

#include "app/base/json.h"
#include "vandrel/mqtt_client.h"
#include "vandrel/public_types.h"

namespace vandrel {

class ClientProtocol {
 public:
  virtual ~ClientProtocol() = default;

  virtual Subscription subscribe_device_message(std::string_view sn, std::string_view type_id,
                                                StatusCallback callback) = 0;
  virtual Subscription subscribe_heart_beat(std::string_view sn, std::string_view type_id, StatusCallback callback) = 0;
  // An empty callback subscribes the replies for the one-time listeners only.
  virtual Subscription subscribe_data_feedback(std::string_view sn, std::string_view type_id,
                                               DataFeedbackCallback callback) = 0;
  virtual void mqtt_publish_command(std::string_view sn, std::string_view type_id, std::string_view command,
                                    const CommandPayload& payload) = 0;

  // The fixed queries: the command with an empty payload, and its whole reply.
  virtual corvale::Json get_device_msg(std::string_view sn, std::string_view type_id, double timeout) = 0;
  virtual corvale::Json read_gps_ref(std::string_view sn, std::string_view type_id, double timeout) = 0;
  virtual corvale::Json get_map(std::string_view sn, std::string_view type_id, double timeout) = 0;
  virtual corvale::Json read_all_plan(std::string_view sn, std::string_view type_id, double timeout) = 0;
  virtual corvale::Json get_connect_wifi_name(std::string_view sn, std::string_view type_id, double timeout) = 0;
};

}  // namespace vandrel
