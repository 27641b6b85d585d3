/*
 * Swaps the route lists in a payload's progress entries for hash references, and swaps them back.
 * slim serialises and hashes each list and returns the rewritten payload together with the routes
 * to store; restore gets each referenced hash from the caller's Fetch, then inflates and parses
 * it. Both build copies through with_member and leave their argument unchanged.
 */
#include "app/store/plan_routes.h"

#include "app/base/codec.h"
#include "app/base/digest.h"
#include "app/base/errors.h"
#include "app/base/json_text.h"

namespace corvale::plan_routes {
namespace {

constexpr std::string_view PROGRESS_KEY = "cleanPathProgress";

const Json* progress_list(const Json& payload) {
  if (!payload.is_object()) return nullptr;
  auto found = payload.find(PROGRESS_KEY);
  if (found == payload.end() || !found->is_array()) return nullptr;
  return &*found;
}

// The hash an entry refers to, when its `path` is a reference.
std::optional<std::string> reference_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto path = entry.find("path");
  if (path == entry.end() || !path->is_object()) return std::nullopt;
  auto hash = path->find(REFERENCE_KEY);
  if (hash == path->end() || !hash->is_string()) return std::nullopt;
  return hash->get<std::string>();
}

Json fetched_route(const Fetch& fetch, const std::string& hash) {
  std::optional<std::string> blob = fetch(hash);
  if (!blob) return Json::array();
  std::optional<std::string> text = codec::inflate(*blob);
  if (!text) throw ValueError("the stored route " + hash + " does not inflate");
  return json_text::parse(*text);
}

// A copy of `object` whose member `key` is `value`, in the member's own place; the old
// value is not copied (it may be a route of thousands of points).
Json with_member(const Json& object, std::string_view key, Json value) {
  // A key that `object` lacks is not added, so callers pass one they have already found.
  Json copy = Json::object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) {
      copy[it.key()] = std::move(value);
    } else {
      copy[it.key()] = it.value();
    }
  }
  return copy;
}

}  // namespace

std::optional<Slimmed> slim(const Json& payload) {
  const Json* list = progress_list(payload);
  if (list == nullptr || list->empty()) return std::nullopt;
  Slimmed slimmed{Json::array(), {}};
  // The payload member serves as the working list until the end, where it is moved into the copy
  // of the full payload and that copy is assigned over it.
  Json& entries = slimmed.payload;
  for (const Json& entry : *list) {
    // An entry that is not an object gets the end iterator, and the tests below run in an order
    // that never dereferences it.
    auto path = entry.is_object() ? entry.find("path") : entry.end();
    if (!entry.is_object() || path == entry.end() || !path->is_array()) {
      entries.push_back(entry);
      continue;
    }
    Route route{"", json_text::compact(*path)};
    // Hashed over the very text that is stored, so lists with the same compact text share one
    // hash.
    route.hash = digest::sha1_hex(route.text);
    entries.push_back(with_member(entry, "path", Json{{std::string(REFERENCE_KEY), route.hash}}));
    // Moved only now, because the reference above still reads the hash.
    slimmed.routes.push_back(std::move(route));
  }
  if (slimmed.routes.empty()) return std::nullopt;
  slimmed.payload = with_member(payload, PROGRESS_KEY, std::move(entries));
  return slimmed;
}

Json restore(const Json& payload, const Fetch& fetch) {
  const Json* list = progress_list(payload);
  if (list == nullptr) return payload;
  Json entries = Json::array();
  bool restored = false;
  for (const Json& entry : *list) {
    std::optional<std::string> hash = reference_of(entry);
    // Entries without a reference pass through as they are, so a list may mix references and full
    // routes.
    if (!hash) {
      entries.push_back(entry);
      continue;
    }
    entries.push_back(with_member(entry, "path", fetched_route(fetch, *hash)));
    restored = true;
  }
  if (!restored) return payload;
  return with_member(payload, PROGRESS_KEY, std::move(entries));
}

}  // namespace corvale::plan_routes
