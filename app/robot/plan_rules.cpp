/*
 * Checks a plan and builds the record to write, finds the programs that use a plan, words the
 * reply to a write that did not stick, and sorts names naturally. Ids may arrive as numbers or as
 * text, so id comparisons go through as_integer. validate runs its checks in a fixed order and
 * throws at the first failure, so the owner sees one sentence at a time. by_name builds a SortKey
 * for each item and lets its ordering decide.
 */
#include "app/robot/plan_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <compare>

#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/base/unicode.h"

namespace corvale::plan {
namespace {

// A value that reads as a whole number: an integer, a real cut to its integer part, or a
// text that is an integer numeral. Booleans are not numbers here.
std::optional<std::int64_t> as_integer(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return num_text::truncate_to_integer(value.get<double>());
  if (value.is_string()) return num_text::parse_integer(value.get<std::string>());
  return std::nullopt;
}

// 7 and "7" are the same id. If either side is no integer, the JSON texts are compared, so "a1"
// equals only "a1".
bool same_id(const Json& a, const Json& b) {
  std::optional<std::int64_t> ia = as_integer(a);
  std::optional<std::int64_t> ib = as_integer(b);
  if (ia && ib) return *ia == *ib;
  return json_text::compact(a) == json_text::compact(b);
}

std::vector<std::int64_t> read_area_ids(const Json& plan) {
  std::vector<std::int64_t> ids;
  auto list = plan.find("areaIds");
  // No list and an empty list are treated alike; validate then asks for at least one area, a
  // clearer message than the one for a malformed list.
  if (list == plan.end() || list->is_null()) return ids;
  if (!list->is_array()) throw PlanRefused("That is not an area.");
  for (const Json& element : *list) {
    std::optional<std::int64_t> id = as_integer(element);
    if (!id) throw PlanRefused("That is not an area.");
    // Duplicates go after conversion, so [3, "3", 3.0] becomes [3], and the area limit in validate
    // counts distinct areas.
    if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  return ids;
}

void check_name_unique(const std::string& name, const Json& existing, const std::optional<Json>& plan_id) {
  if (!existing.is_array()) return;
  std::string folded = unicode::fold_case(name);
  for (const Json& other : existing) {
    if (!other.is_object()) continue;
    auto id = other.find("id");
    // The plan being renamed is left out, or saving it under its present name would clash with
    // itself.
    if (plan_id && id != other.end() && same_id(*id, *plan_id)) continue;
    std::string theirs = clean_name(other.value("name", Json()));
    // The stored name is cleaned and folded like the new one, so "front  Lawn" clashes with "Front
    // lawn". The message shows the stored spelling.
    if (!theirs.empty() && unicode::fold_case(theirs) == folded) {
      throw PlanRefused("You already have a plan called “" + theirs + "”.");
    }
  }
}

// Only ASCII digits count; digits of other scripts stay in the text runs of a SortKey.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string clean_name(const Json& name) {
  if (!name.is_string()) return "";
  return unicode::squeeze_spaces(name.get<std::string>());
}

Json validate(const Json& plan, const std::set<std::int64_t>& area_ids, const Json& existing,
              const std::optional<Json>& plan_id) {
  // A plan that is no object becomes an empty one and is refused for its missing name.
  Json record = plan.is_object() ? plan : Json::object();
  std::string name = clean_name(record.value("name", Json()));
  if (name.empty()) throw PlanRefused("A plan needs a name.");
  if (unicode::length(name) > PLAN_NAME_MAX) throw PlanRefused("That name is too long. Keep it under 60 characters.");

  std::vector<std::int64_t> ids = read_area_ids(record);
  if (ids.empty()) throw PlanRefused("Pick at least one area for this plan to mow.");
  if (ids.size() > AREAS_MAX) throw PlanRefused("That is more areas than one plan can hold.");
  // The exact count only serves to choose between the singular and the plural sentence.
  std::size_t missing = static_cast<std::size_t>(
      std::count_if(ids.begin(), ids.end(), [&](std::int64_t id) { return !area_ids.contains(id); }));
  if (missing == 1) throw PlanRefused("An area picked here is no longer on your map. Reload the page and try again.");
  if (missing > 1) {
    throw PlanRefused("Some areas picked here are no longer on your map. Reload the page and try again.");
  }

  check_name_unique(name, existing, plan_id);
  Json self_order = record.value("enable_self_order", Json());
  // The record is built afresh, so other members of the incoming plan are not carried over. An
  // absent or null enable_self_order becomes true; an explicit false is kept.
  return Json{{"name", name}, {"areaIds", ids}, {"enable_self_order", self_order.is_null() ? Json(true) : self_order}};
}

std::vector<std::string> programs_using(const Json& plan_id, const Json& programs) {
  std::vector<std::string> names;
  std::optional<std::int64_t> wanted = as_integer(plan_id);
  if (!wanted || !programs.is_array()) return names;
  for (const Json& program : programs) {
    if (!program.is_object()) continue;
    auto plans = program.find("plans");
    if (plans == program.end() || !plans->is_array()) continue;
    for (const Json& entry : *plans) {
      // An entry that is no integer gives an empty optional, which never equals `wanted`, known to
      // be set by now.
      if (as_integer(entry) != wanted) continue;
      Json name = program.value("name", Json());
      names.push_back(name.is_string() && !name.get<std::string>().empty() ? name.get<std::string>() : "a program");
    }
  }
  return names;
}

std::string write_not_taken(bool deleting, std::string_view refused) {
  std::string head = deleting ? "The robot still has that plan. Nothing was deleted."
                              : "The robot did not keep that plan. Nothing has changed.";
  // A refusal made of white space alone counts as no refusal text and gets the second ending.
  std::string said = unicode::squeeze_spaces(refused);
  if (!said.empty()) return head + " The robot said: " + said;
  return head + " The robot answered without an error but kept it as it was.";
}

SortKey::SortKey(std::string_view name) : raw_(name) {
  std::string folded = unicode::fold_case(unicode::trim(name));
  std::size_t i = 0;
  // Each pass takes the longest run of digits or of non-digits: "Zones 9-12" becomes "zones ", 9,
  // "-", 12. Every run has at least one character, so the loop always advances.
  while (i < folded.size()) {
    bool digits = ascii_digit(folded[i]);
    std::size_t end = i;
    while (end < folded.size() && ascii_digit(folded[end]) == digits) ++end;
    std::string run = folded.substr(i, end - i);
    if (digits) {
      // Compared by value without a size limit: leading zeros go, then length decides.
      std::size_t first = run.find_first_not_of('0');
      // "007" becomes "7", and "000" becomes "0" so that zero is not an empty text.
      run = first == std::string::npos ? "0" : run.substr(first);
    }
    parts_.push_back(Part{digits, std::move(run)});
    i = end;
  }
}

bool SortKey::operator<(const SortKey& other) const {
  std::size_t n = std::min(parts_.size(), other.parts_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Part& a = parts_[i];
    const Part& b = other.parts_[i];
    if (a.digits != b.digits) return a.digits;  // a number sorts before letters
    // Without leading zeros the shorter number is the smaller, so 9 sorts before 10. With equal
    // lengths the text comparison below gives the numeric order.
    if (a.digits && a.text.size() != b.text.size()) return a.text.size() < b.text.size();
    if (a.text != b.text) return a.text < b.text;
  }
  // One key is the start of the other, and the shorter goes first: "Zone 2" before "Zone 2b".
  if (parts_.size() != other.parts_.size()) return parts_.size() < other.parts_.size();
  // "Zone 07" and "Zone 7" have equal parts; the raw text puts "Zone 07" first, so only identical
  // names tie.
  return raw_ < other.raw_;
}

// Compares the same two fields as operator<, so two keys are equal exactly when neither sorts
// before the other.
bool SortKey::operator==(const SortKey& other) const { return parts_ == other.parts_ && raw_ == other.raw_; }

SortKey sort_key(std::string_view name) { return SortKey(name); }

Json by_name(const Json& items, std::string_view key) {
  if (!items.is_array()) return items;
  auto text_of = [key](const Json& item) -> std::string {
    if (item.is_object()) {
      auto it = item.find(key);
      if (it == item.end() || it->is_null()) return "";
      return it->is_string() ? it->get<std::string>() : json_text::compact(*it);
    }
    return item.is_string() ? item.get<std::string>() : json_text::compact(item);
  };
  // Keys are built once per item, since folding and splitting inside the comparison would repeat
  // for every pair.
  std::vector<std::pair<SortKey, Json>> keyed;
  keyed.reserve(items.size());
  for (const Json& item : items) keyed.emplace_back(SortKey(text_of(item)), item);
  // Stable, so items with identical names keep their incoming order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json sorted = Json::array();
  for (auto& [unused, item] : keyed) sorted.push_back(std::move(item));
  return sorted;
}

}  // namespace corvale::plan
