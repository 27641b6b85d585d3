// Reading JSON text: the library's own parser feeds a builder of ours, so that outside text of
// any shape costs time in proportion to its size.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json_text.h"

namespace corvale::json_text {
namespace {

using Members = Json::object_t::Container;  // the ordered object as the vector it is

// Below this many members a key is looked for member by member, which for a few keys is
// cheaper than hashing; from it on the object gets an index.
constexpr std::size_t INDEXED_FROM = 16;

// The positions of an object's members in an open-addressing table hashed on their keys,
// which stay where they are: no key is copied and no node made for each member.
class KeyIndex {
 public:
  explicit KeyIndex(const Members& members) {
    rebuild(members, std::bit_ceil(std::max<std::size_t>(64, 4 * members.size())));
  }

  // The position of `key` among `members`, or members.size() when it is not one of them,
  // noted as the position of the member the caller adds next.
  std::size_t find_or_add(const Members& members, const std::string& key) {
    if (2 * (members.size() + 1) > slots_.size()) rebuild(members, 2 * slots_.size());
    for (std::size_t slot = first_slot(key);; slot = (slot + 1) & (slots_.size() - 1)) {
      if (slots_[slot] == EMPTY) return slots_[slot] = members.size();
      if (members[slots_[slot]].first == key) return slots_[slot];
    }
  }

 private:
  static constexpr std::size_t EMPTY = static_cast<std::size_t>(-1);

  std::size_t first_slot(const std::string& key) const { return std::hash<std::string>{}(key) & (slots_.size() - 1); }

  // Keys of members are distinct, so each goes to the first empty slot.
  void rebuild(const Members& members, std::size_t size) {
    slots_.assign(size, EMPTY);
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::size_t slot = first_slot(members[i].first);
      while (slots_[slot] != EMPTY) slot = (slot + 1) & (size - 1);
      slots_[slot] = i;
    }
  }

  std::vector<std::size_t> slots_;  // a power of two of them, at most half in use
};

// Builds the value from the parser's events as the library's own builder does, with two
// differences. Nesting is counted as each container opens, where the library's callback
// parser, which could also count it, searched the open container for a dropped member each
// time a member object closed: many small objects cost quadratic time. And the members of
// a large object are found through an index, where the ordered object looks up each key
// member by member: an object of many keys cost quadratic time too. A key that comes twice
// keeps its first place and takes the last value, as with the library's builder.
class Builder {
 public:
  explicit Builder(Json& root) : root_(root) {}
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t value, const std::string&) { return add(value); }
  bool string(std::string& value) { return add(std::move(value)); }
  bool binary(Json::binary_t& value) { return add(std::move(value)); }  // never in JSON text

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() { return close(); }

  bool key(std::string& key) {
    Open& top = open_.back();
    // The ordered object's own lookups are the slow ones.
    Members& members = *top.value->get_ptr<Json::object_t*>();
    if (!top.index && members.size() >= INDEXED_FROM) top.index = std::make_unique<KeyIndex>(members);
    std::size_t at = members.size();
    if (top.index) {
      at = top.index->find_or_add(members, key);
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == key) {
          at = i;
          break;
        }
      }
    }
    if (at == members.size()) members.emplace_back(std::move(key), nullptr);
    member_ = &members[at].second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  struct Open {
    Json* value;
    std::unique_ptr<KeyIndex> index;  // for an object of many members
  };

  // Puts the next value where it goes: the root, the end of the open array, or the member
  // whose key came last. The pointer stays good while the value is open: its container grows
  // only after the value has closed.
  template <class Value>
  Json* place(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& top = *open_.back().value;
    if (top.is_array()) {
      Json::array_t& items = *top.get_ptr<Json::array_t*>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  template <class Value>
  bool add(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  bool open(Json::value_t kind) {
    if (open_.size() >= static_cast<std::size_t>(MAX_DEPTH)) {
      throw BeyondLimits("JSON nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
    }
    open_.push_back({place(kind), nullptr});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Open> open_;
  Json* member_ = nullptr;
};

// The token the parser quotes in its message ('1e999'), cut short: a crafted number can be
// megabytes of digits.
std::string quoted_token(std::string_view message) {
  constexpr std::size_t shown = 40;
  std::size_t open = message.find('\'');
  std::size_t close = message.rfind('\'');
  if (open == std::string_view::npos || close <= open) return std::string(message);
  std::string_view token = message.substr(open + 1, close - open - 1);
  return token.size() <= shown ? std::string(token) : std::string(token.substr(0, shown)) + "...";
}

}  // namespace

Json parse(std::string_view text) {
  Json result;
  Builder builder(result);
  try {
    Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::parse_error& e) {
    throw ValueError(e.what());
  } catch (const Json::out_of_range& e) {
    // The parser's only range failure is a number that overflows a double.
    throw BeyondLimits("a number beyond the range of a double: " + quoted_token(e.what()));
  }
  return result;
}

std::optional<Json> parse_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  try {
    return parse(std::string(std::istreambuf_iterator<char>(file), {}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace corvale::json_text
