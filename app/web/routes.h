// The table of route branches the request handler dispatches to after its gates: one
// function per (method, route text), matched exactly and case-sensitively, each with the
// access its family declares. Each route family registers its branches once while the
// server is built; registering a route twice is a programming error. Filled before serving
// starts, then only read, so lookups need no lock.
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

// Who may reach a route while the site login is on: the owner's session only; anyone (the
// route checks its own caller); or the wall display, which may also show the wall token.
enum class Access { owner, open, wall };

struct PostRoute {
  Branch branch;
  std::size_t body_cap = JSON_BODY_CAP;
};

class Table {
 public:
  // std::logic_error when the route is already taken, or already has another access.
  void get(std::string route, Branch branch, Access access = Access::owner);
  void post(std::string route, Branch branch, std::size_t body_cap = JSON_BODY_CAP, Access access = Access::owner);
  // The same branch under several route texts (aliases).
  void get(const std::vector<std::string>& routes, const Branch& branch, Access access = Access::owner);
  // A POST branch for every route beginning with `prefix` that no exact route takes (a
  // family whose last path segment names the action, answering unknown ones itself).
  void post_prefix(std::string prefix, Branch branch, std::size_t body_cap = JSON_BODY_CAP,
                   Access access = Access::owner);

  // Null when nothing matches; find_post tries the exact route, then the longest prefix.
  const Branch* find_get(std::string_view route) const;
  const PostRoute* find_post(std::string_view route) const;
  // The access declared for a route text by any method (an exact route, else the longest
  // prefix); owner for a route nobody declared.
  Access access(std::string_view route) const;
  std::vector<std::string> get_routes() const;
  std::vector<std::string> post_routes() const;

 private:
  std::map<std::string, Branch, std::less<>> get_;
  std::map<std::string, PostRoute, std::less<>> post_;
  std::map<std::string, PostRoute, std::less<>> post_prefixes_;
  // Only routes declared other than owner.
  std::map<std::string, Access, std::less<>> access_;
  std::map<std::string, Access, std::less<>> prefix_access_;
};

}  // namespace corvale::routes
