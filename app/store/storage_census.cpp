#include "app/store/storage_census.h"

#include <variant>

#include "app/store/fields.h"

namespace corvale::storage {
namespace {

// The byte length of the first `chars` characters of UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < chars; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

std::optional<std::string> census_text(const Json& value) {
  fields::FieldValue text = fields::to_text(value);
  auto* s = std::get_if<std::string>(&text);
  if (s == nullptr) return std::nullopt;
  s->resize(prefix_bytes(*s, UNMAPPED_VALUE_CHARS));
  return std::move(*s);
}

void UnmappedCensus::note(std::string_view serial, const Json& payload, double ts) {
  ++notes_;
  struct Sighting {
    UnmappedCensus& census;
    std::string_view serial;
    double ts;
  } sighting{*this, serial, ts};
  // One reference captured: the callback is held without an allocation.
  fields::each_unmapped_path(payload, [&sighting](std::string_view path, const Json& value) {
    sighting.census.count(sighting.serial, path, value, sighting.ts);
  });
}

void UnmappedCensus::count(std::string_view serial, std::string_view path, const Json& value, double ts) {
  const KeyOrder::View key{serial, path};
  auto at = entries_.lower_bound(key);
  if (at == entries_.end() || KeyOrder{}(key, at->first)) {
    at = entries_.emplace_hint(at, Key{serial, path}, Counted{});
    at->second.entry.first_seen = ts;
  }
  Counted& counted = at->second;
  if (counted.message != notes_) {
    counted.message = notes_;
    counted.entry.last_seen = ts;
    counted.entry.samples += 1;
  }
  // A path spelled twice in one message keeps the later value, as unmapped_paths does.
  counted.last = value;
}

}  // namespace corvale::storage
