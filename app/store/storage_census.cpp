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
  auto known = steps_.find(serial);
  if (known != steps_.end() && payload.is_object()) {
    sightings_.clear();
    std::size_t at = 0;
    if (follows(payload, known->second, at) && at == known->second.size()) {
      for (const Sighting& sighting : sightings_) count(sighting.slot, *sighting.value, ts);
      return;
    }
  }
  walk(serial, payload, ts);
}

// Whether `object`'s keys and kinds of value are those of the steps from `at` on, through its
// `leave`; the reported values are gathered in sightings_ meanwhile.
bool UnmappedCensus::follows(const Json& object, const std::vector<Step>& steps, std::size_t& at) {
  // The members themselves, not the JSON iterator, which asks the value's type at every step.
  for (const auto& [key, value] : object.get_ref<const Json::object_t&>()) {
    if (at >= steps.size()) return false;
    const Step& step = steps[at++];
    if (step.step == fields::UnmappedStep::leave || step.key != key || step.kind != fields::kind_of(value)) {
      return false;
    }
    if (step.step == fields::UnmappedStep::enter) {
      if (!follows(value, steps, at)) return false;
    } else if (step.step == fields::UnmappedStep::report) {
      sightings_.push_back({step.slot, &value});
    }
  }
  return at < steps.size() && steps[at++].step == fields::UnmappedStep::leave;
}

// The whole walk, counting as it goes, and its steps kept for the robot's next message.
void UnmappedCensus::walk(std::string_view serial, const Json& payload, double ts) {
  std::vector<Step> steps;
  fields::walk_unmapped(payload, [&](const fields::UnmappedStep& step) {
    Step kept{std::string(step.key), step.kind, step.step};
    if (step.step == fields::UnmappedStep::report) {
      kept.slot = slot_of(serial, step.path);
      count(kept.slot, *step.value, ts);
    }
    steps.push_back(std::move(kept));
  });
  steps_.insert_or_assign(std::string(serial), std::move(steps));
}

std::size_t UnmappedCensus::slot_of(std::string_view serial, std::string_view path) {
  const KeyOrder::View key{serial, path};
  auto at = index_.lower_bound(key);
  if (at != index_.end() && !KeyOrder{}(key, at->first)) return at->second;
  index_.emplace_hint(at, Key{serial, path}, slots_.size());
  slots_.emplace_back();
  return slots_.size() - 1;
}

void UnmappedCensus::count(std::size_t slot, const Json& value, double ts) {
  Counted& counted = slots_[slot];
  if (!counted.live) {
    counted.live = true;
    ++live_;
    counted.entry.first_seen = ts;
  }
  if (counted.message != notes_) {
    counted.message = notes_;
    counted.entry.last_seen = ts;
    counted.entry.samples += 1;
  }
  // A path spelled twice in one message keeps the later value, as unmapped_paths does.
  counted.last = value;
}

// The notes keep their numbering across a take, so an entry given back never looks counted
// by a later note.
UnmappedCensus UnmappedCensus::take() {
  UnmappedCensus taken;
  for (const auto& [key, slot] : index_) {
    Counted& counted = slots_[slot];
    if (!counted.live) continue;
    taken.index_.emplace(key, taken.slots_.size());
    taken.slots_.push_back(std::move(counted));
    ++taken.live_;
    counted = Counted{};
  }
  live_ = 0;
  if (slots_.size() > UNMAPPED_LEARNT_CAP) {
    slots_.clear();
    index_.clear();
    steps_.clear();
  }
  return taken;
}

void UnmappedCensus::absorb(UnmappedCensus&& earlier) {
  for (const auto& [key, slot] : earlier.index_) {
    Counted& given = earlier.slots_[slot];
    if (!given.live) continue;
    Counted& now = slots_[slot_of(key.first, key.second)];
    if (!now.live) {
      now = std::move(given);
      now.message = 0;
      ++live_;
    } else {
      now.entry.first_seen = given.entry.first_seen;
      now.entry.samples += given.entry.samples;
    }
  }
}

}  // namespace corvale::storage
