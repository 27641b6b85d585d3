// A client that keeps publishing one message on one topic every 20 ms until it is destroyed,
// for tests of code that listens for traffic (discovery). After `switch_after` sends it
// publishes `later` instead, when given. A broker that goes away only silences it.
#pragma once

#include <string>
#include <thread>

#include "app/base/json.h"
#include "app/base/mqtt.h"

namespace corvale::testing {

class Chatter {
 public:
  Chatter(int port, std::string topic, Json first, Json later = nullptr, int switch_after = 0);
  ~Chatter();
  Chatter(const Chatter&) = delete;
  Chatter& operator=(const Chatter&) = delete;

 private:
  mqtt::Client client_;
  std::jthread thread_;
};

}  // namespace corvale::testing
