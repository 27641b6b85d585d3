/*
 * Serves the site on a second thread while the calling thread waits for standard input to end.
 */
#include "tests/fakes/site_program.h"

#include <iostream>
#include <thread>

#include "app/web/handler.h"
#include "app/web/http_server.h"

namespace corvale::testing {

void serve_until_stdin_closes(site::Site& site) {
  http_server::ListenerOptions listening;
  listening.bind = "127.0.0.1";
  http_server::Listener listener(listening, [&site](web::Request& request) {
    handler::Handler handler(site, request);
    return handler.respond();
  });
  // Bound before READY is printed, so the port is already known and taken when the test reads it.
  listener.bind();
  std::thread serving([&listener] { listener.serve(); });
  std::cout << "READY " << listener.port() << std::endl;
  while (std::cin.get() != EOF) {
  }
  listener.stop();
  serving.join();
}

}  // namespace corvale::testing
