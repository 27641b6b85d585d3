// The vendor's release service for the package test: HTTPS on 127.0.0.1 at the port given (the
// test runs it in a network namespace of its own, where the port its packages were built to
// reach is free), under a test CA made in the folder given. It answers GET /<path> with the file
// <folder>/www/<path> as it is at that moment, so the test changes what the channel offers by
// writing files, and 404 without one. Every request is appended to <folder>/requests.log as
// "<method> <path> <User-Agent>". Prints "READY <CA certificate file>" once it listens, then
// serves until its standard input closes.
//   release_site <folder> <port>

#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "tests/fakes/https_server.h"
#include "tests/fakes/test_ca.h"

namespace {

using corvale::testing::HttpReply;
using corvale::testing::HttpRequest;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: release_site <folder> <port>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::filesystem::path www = folder / "www";
  std::filesystem::create_directories(folder / "ca");
  std::filesystem::create_directories(www);
  try {
    corvale::testing::TestCa ca(folder / "ca", "Corvale Package Test CA");
    corvale::testing::HttpsServer server(&ca, "vendor", std::stoi(argv[2]));
    std::mutex log_mutex;
    std::ofstream log(folder / "requests.log", std::ios::app);
    server.fallback([&](const HttpRequest& request) {
      {
        std::lock_guard lock(log_mutex);
        log << request.method << " " << request.path << " " << request.header("User-Agent") << std::endl;
      }
      std::string relative = request.path;
      relative.erase(0, relative.find_first_not_of('/'));
      const std::filesystem::path file = www / relative;
      // Only files under www/: a path that climbs out of it is not the vendor's.
      if (request.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
        return HttpReply::text("not found", 404);
      }
      HttpReply reply = HttpReply::text(read_file(file));
      reply.content_type = file.extension() == ".json" ? "application/json" : "application/vnd.debian.binary-package";
      return reply;
    });
    std::cout << "READY " << ca.cert_file().string() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "release_site: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
