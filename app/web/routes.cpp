/*
 * Keeps branches in ordered maps keyed by route text, with accesses in separate maps, so a branch
 * and its access are looked up independently. Registration records the access first, then the
 * branch, and throws on a clash. Lookups try the exact text, then scan the prefixes for the
 * longest match.
 */
#include "app/web/routes.h"

#include <stdexcept>

namespace corvale::routes {

namespace {

template <class Entry>
void add_branch(std::map<std::string, Entry, std::less<>>& table, std::string route, Entry entry,
                std::string_view method) {
  // Checked first because emplace would silently keep the old entry and drop the new one.
  if (table.contains(route)) throw std::logic_error(std::string(method) + " " + route + " is registered twice");
  table.emplace(std::move(route), std::move(entry));
}

template <class Entry>
const Entry* find_branch(const std::map<std::string, Entry, std::less<>>& table, std::string_view route) {
  // The maps' transparent std::less<> lets a string_view be looked up without building a
  // std::string.
  auto found = table.find(route);
  return found == table.end() ? nullptr : &found->second;
}

template <class Entry>
std::vector<std::string> keys_of(const std::map<std::string, Entry, std::less<>>& table) {
  std::vector<std::string> keys;
  for (const auto& [route, branch] : table) keys.push_back(route);
  return keys;
}

// A GET and a POST of one route text share its access; declaring two accesses is an error.
void declare(std::map<std::string, Access, std::less<>>& table, const std::string& route, Access access) {
  if (access == Access::owner) return;
  auto [entry, added] = table.emplace(route, access);
  if (!added && entry->second != access) throw std::logic_error(route + " is declared with two accesses");
}

}  // namespace

void Table::get(std::string route, Branch branch, Access access) {
  // Must come before add_branch, which moves the route text away.
  declare(access_, route, access);
  add_branch(get_, std::move(route), std::move(branch), "GET");
}

void Table::post(std::string route, Branch branch, std::size_t body_cap, Access access) {
  declare(access_, route, access);
  add_branch(post_, std::move(route), PostRoute{std::move(branch), body_cap}, "POST");
}

void Table::get(const std::vector<std::string>& routes, const Branch& branch, Access access) {
  // Every alias gets its own copy of the branch; a taken text throws with the earlier aliases
  // already registered.
  for (const auto& route : routes) get(route, branch, access);
}

const Branch* Table::find_get(std::string_view route) const { return find_branch(get_, route); }

void Table::post_prefix(std::string prefix, Branch branch, std::size_t body_cap, Access access) {
  declare(prefix_access_, prefix, access);
  add_branch(post_prefixes_, std::move(prefix), PostRoute{std::move(branch), body_cap}, "POST prefix");
}

const PostRoute* Table::find_post(std::string_view route) const {
  if (const PostRoute* exact = find_branch(post_, route)) return exact;
  const PostRoute* longest = nullptr;
  std::size_t longest_size = 0;
  for (const auto& [prefix, entry] : post_prefixes_) {
    // With prefixes "/a/" and "/a/b/", route "/a/b/c" matches at size 3, then 5, so the second
    // wins. Equal-length matches would be the same key, so ties cannot arise.
    if (route.starts_with(prefix) && prefix.size() >= longest_size) {
      longest = &entry;
      longest_size = prefix.size();
    }
  }
  return longest;
}

Access Table::access(std::string_view route) const {
  if (auto exact = access_.find(route); exact != access_.end()) return exact->second;
  // Stands when no stored prefix matches, so an undeclared route falls to the owner's session.
  Access found = Access::owner;
  std::size_t longest_size = 0;
  for (const auto& [prefix, access] : prefix_access_) {
    if (route.starts_with(prefix) && prefix.size() >= longest_size) {
      found = access;
      longest_size = prefix.size();
    }
  }
  return found;
}

std::vector<std::string> Table::get_routes() const { return keys_of(get_); }

// Exact routes only, in key order; prefixes are not listed.
std::vector<std::string> Table::post_routes() const { return keys_of(post_); }

}  // namespace corvale::routes
