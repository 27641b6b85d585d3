#include "tests/fakes/serve_program.h"

#include <iostream>
#include <memory>
#include <stop_token>
#include <thread>

namespace corvale::testing {

int serve_with_script(const site::ServeOptions& options, serve::Environment& env,
                             std::function<std::string(const std::string&)> answer) {
  // Shared with the reader, which may outlive this call while it waits on standard input.
  auto stop = std::make_shared<std::stop_source>();
  env.stop = stop->get_token();
  std::thread reader([stop, answer = std::move(answer)] {
    std::string line;
    while (std::getline(std::cin, line)) {
      const std::string reply = answer(line);
      if (!reply.empty()) std::cout << reply << std::endl;
    }
    stop->request_stop();
  });
  int status = 1;
  try {
    status = serve::serve(options, env);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
  }
  stop->request_stop();
  reader.detach();  // blocked on standard input when serve ended first; the process ends soon
  return status;
}

}  // namespace corvale::testing
