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
  const auto* s = std::get_if<std::string>(&text);
  if (s == nullptr) return std::nullopt;
  return s->substr(0, prefix_bytes(*s, UNMAPPED_VALUE_CHARS));
}

void UnmappedCensus::note(std::string_view serial, const std::map<std::string, Json>& paths, double ts) {
  for (const auto& [path, value] : paths) {
    auto [entry, added] = entries_.try_emplace(Key{std::string(serial), path});
    CensusEntry& census = entry->second;
    if (added) census.first_seen = ts;
    census.last_seen = ts;
    census.samples += 1;
    census.last_value = census_text(value);
  }
}

}  // namespace corvale::storage
