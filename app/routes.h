// The table of route branches the request handler dispatches to after its gates: one
// function per (method, route text), matched exactly and case-sensitively. Each route
// family registers its branches once while the server is built (later families add theirs
// the same way: a register_routes(Table&, ...) function of their own); registering a route
// twice is a programming error. Filled before serving starts, then only read, so lookups
// need no lock.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::handler {
class Handler;
}

namespace corvale::routes {

// A branch answers through the handler's send(); a branch that sends nothing is answered 500.
using Branch = std::function<void(handler::Handler&)>;

// The largest body a POST route takes unless it says otherwise: JSON records are small, and
// a cap keeps a stray upload from filling memory. Upload routes give their own cap.
inline constexpr std::size_t JSON_BODY_CAP = 1024 * 1024;

struct PostRoute {
  Branch branch;
  std::size_t body_cap = JSON_BODY_CAP;
};

class Table {
 public:
  // std::logic_error when the route is already taken.
  void get(std::string route, Branch branch);
  void post(std::string route, Branch branch, std::size_t body_cap = JSON_BODY_CAP);
  // The same branch under several route texts (aliases).
  void get(const std::vector<std::string>& routes, const Branch& branch);
  // A POST branch for every route beginning with `prefix` that no exact route takes (a
  // family whose last path segment names the action, answering unknown ones itself).
  void post_prefix(std::string prefix, Branch branch, std::size_t body_cap = JSON_BODY_CAP);

  // Null when nothing matches; find_post tries the exact route, then the longest prefix.
  const Branch* find_get(std::string_view route) const;
  const PostRoute* find_post(std::string_view route) const;
  std::vector<std::string> get_routes() const;
  std::vector<std::string> post_routes() const;

 private:
  std::map<std::string, Branch, std::less<>> get_;
  std::map<std::string, PostRoute, std::less<>> post_;
  std::map<std::string, PostRoute, std::less<>> post_prefixes_;
};

}  // namespace corvale::routes
