/*
 * Keeps route branches in three ordered maps: exact GET, exact POST and POST prefixes.
 * Registration goes through add_branch(), which refuses a duplicate within its map; lookups return
 * pointers into the maps, so the table must outlive their use.
 */
#include "app/routes.h"

#include <stdexcept>

namespace corvale::routes {

namespace {

template <class Entry>
void add_branch(std::map<std::string, Entry, std::less<>>& table, std::string route, Entry entry,
                std::string_view method) {
  // Checked by hand because emplace() would silently keep the first branch and drop the new one.
  if (table.contains(route)) throw std::logic_error(std::string(method) + " " + route + " is registered twice");
  table.emplace(std::move(route), std::move(entry));
}

template <class Entry>
const Entry* find_branch(const std::map<std::string, Entry, std::less<>>& table, std::string_view route) {
  auto found = table.find(route);
  return found == table.end() ? nullptr : &found->second;
}

template <class Entry>
std::vector<std::string> keys_of(const std::map<std::string, Entry, std::less<>>& table) {
  std::vector<std::string> keys;
  for (const auto& [route, branch] : table) keys.push_back(route);
  return keys;
}

}  // namespace

void Table::get(std::string route, Branch branch) { add_branch(get_, std::move(route), std::move(branch), "GET"); }

void Table::post(std::string route, Branch branch, std::size_t body_cap) {
  add_branch(post_, std::move(route), PostRoute{std::move(branch), body_cap}, "POST");
}

void Table::get(const std::vector<std::string>& routes, const Branch& branch) {
  // Each alias gets its own copy of the branch. If one is taken, those registered before it stay.
  for (const auto& route : routes) get(route, branch);
}

const Branch* Table::find_get(std::string_view route) const { return find_branch(get_, route); }

void Table::post_prefix(std::string prefix, Branch branch, std::size_t body_cap) {
  add_branch(post_prefixes_, std::move(prefix), PostRoute{std::move(branch), body_cap}, "POST prefix");
}

const PostRoute* Table::find_post(std::string_view route) const {
  if (const PostRoute* exact = find_branch(post_, route)) return exact;
  const PostRoute* longest = nullptr;
  std::size_t longest_size = 0;
  for (const auto& [prefix, entry] : post_prefixes_) {
    // For "/a/b/c" the prefixes "/a/" and "/a/b/" both match and the second wins with 5
    // characters. The >= lets an empty prefix, of size 0, serve as a catch-all.
    if (route.starts_with(prefix) && prefix.size() >= longest_size) {
      longest = &entry;
      longest_size = prefix.size();
    }
  }
  return longest;
}

std::vector<std::string> Table::get_routes() const { return keys_of(get_); }

// Lists exact routes only; prefixes are left out.
std::vector<std::string> Table::post_routes() const { return keys_of(post_); }

}  // namespace corvale::routes
