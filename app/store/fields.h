// The telemetry column table: which value of a decoded robot payload goes into which column of
// `samples`, the one source the store's sample statements are generated from. Values are kept as
// the robot sent them; interpretation belongs to the readers. Built once, never changed; every
// function is safe from any thread. Extraction fails only where extract_all says; anything else
// unreadable gives an absent value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json.h"
#include "app/store/gnss.h"
#include "app/store/key_numbers.h"

namespace corvale::fields {

// A payload that is not a JSON object at the top level.
class PayloadError : public TypeError {
 public:
  using TypeError::TypeError;
  std::string_view kind() const noexcept override { return "payload_type"; }
};

// One column's value: absent (monostate, stored as null), an integer, a real or a text.
using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;

struct SplitPath;

// A payload under extraction. Its top-level members are indexed once, and the GNSS records
// are parsed on first use and kept, so one message's sentences are parsed once however many
// columns read them. One per extraction, on one thread; `json` must outlive it.
class Payload {
 public:
  explicit Payload(const Json& json);
  const Json& json() const { return json_; }
  // The top-level member named `key`, or the one whose key the table numbered `number`;
  // null when missing or the payload is not an object.
  const Json* member(std::string_view key) const;
  const Json* member(std::size_t number) const { return number < members_.size() ? members_[number].json : nullptr; }
  // The value at a path of the table, or null when a step is missing or not an object.
  const Json* at(const SplitPath& path);
  const std::optional<gnss::GgaFix>& rover_fix();
  const std::optional<gnss::GgaFix>& base_fix();
  const std::optional<gnss::HeadingLog>& rover_heading();

 private:
  const Json& json_;
  struct Member {
    const Json* json = nullptr;
    std::size_t resume = 0;  // where the next search among its keys starts
  };
  const Json* key_of_member(std::size_t number, const Json& object, std::string_view key);
  std::vector<Member> members_;  // by the table's numbering of top-level keys
  std::optional<std::optional<gnss::GgaFix>> rover_fix_;
  std::optional<std::optional<gnss::GgaFix>> base_fix_;
  std::optional<std::optional<gnss::HeadingLog>> rover_heading_;
};

// A conversion takes a present, non-null value; a derivation reads the whole payload and
// gives the column's final value.
using Convert = FieldValue (*)(const Json& value);
using Derive = FieldValue (*)(Payload& payload);

// One path of an entry, split at '.' once when the table is built. `member` numbers its
// first key among the top-level keys the table reads, so a Payload reaches it without a search.
struct SplitPath {
  std::size_t member = 0;
  std::vector<std::string_view> keys;
};

// One entry of the table. Entries are made by the table only: `split` is prepared with it.
struct FieldSpec {
  std::string_view column;
  std::string_view sql_type;            // "REAL", "INTEGER" or "TEXT"
  std::vector<std::string_view> paths;  // dot-separated, tried in order; empty when derived
  Convert convert = nullptr;            // the conversion of sql_type
  Derive derive = nullptr;              // when set it alone gives the value
  std::string_view note;                // units or meaning, for readers of the table only
  std::vector<SplitPath> split;         // `paths`, in the same order
};

namespace detail {
struct Table {
  std::vector<FieldSpec> fields;
  std::vector<std::string_view> columns;
  std::set<std::string_view, std::less<>> known_paths;
  std::vector<std::string_view> known_sorted;  // known_paths in order, for searches by prefix
  KeyNumbers members;                          // top-level keys, numbered
  // Per member number: the range of known_sorted under that key.
  std::vector<std::pair<std::size_t, std::size_t>> known_by_member;
  std::unordered_map<std::string_view, std::size_t> positions;  // column -> index in `fields`
};
const Table& table();
}  // namespace detail

// The 159 entries in column order (the order of `samples`, the insert and the update).
// References to a table built on first use, so other modules may read them at start-up.
inline const std::vector<FieldSpec>& FIELDS = detail::table().fields;
inline const std::vector<std::string_view>& FIELD_COLUMNS = detail::table().columns;
// Every path any entry reads; derived entries contribute none.
inline const std::set<std::string_view, std::less<>>& KNOWN_PATHS = detail::table().known_paths;

// Integer: true/false 1/0; a number or decimal text truncated toward zero; not finite or
// outside the signed 64-bit range, or any other value: absent.
FieldValue to_integer(const Json& value);
// Real: true/false 1.0/0.0; a number; a decimal text; anything else absent.
FieldValue to_real(const Json& value);
// Text: a text itself; "True"/"False"; integer digits; a real in shortest round-trip form
// ("1.0", "1e-05", "1e+16"); null, objects and lists absent.
FieldValue to_text(const Json& value);

// The value at a dot-separated path whatever its kind, or null when a step is missing or
// not an object. Points into `payload`.
const Json* dig(const Json& payload, std::string_view path);

// One column's value: the derivation, or the first path holding a non-null value through
// the conversion (even when that gives absent). Throws gnss::SentenceError for a GNSS
// sentence that is present but not a text.
FieldValue extract(const FieldSpec& spec, const Json& payload);

// Every column's value in FIELD_COLUMNS order, absent ones included. Throws PayloadError
// when the payload is not an object, and gnss::SentenceError for a GNSS sentence that is
// present but not a text; nothing else fails.
std::vector<FieldValue> extract_all(const Json& payload);

// The position of a column in FIELD_COLUMNS, and the value of a named column in a row of
// extract_all (ValueError for a column the table does not have).
std::optional<std::size_t> column_index(std::string_view column);
const FieldValue& value_of(const std::vector<FieldValue>& row, std::string_view column);

// The unmapped census: each two- or three-segment path holding a number, text or boolean
// that no entry reads, with its value. `plan_feedback`, keys named `timestamp`, nulls and
// lists are left out. Throws PayloadError when the payload is not an object.
std::map<std::string, Json> unmapped_paths(const Json& payload);

// The same paths handed to `each` as the payload is walked, in its order, with no map built.
// Keys holding dots can spell one path twice ({"a.b":{"c":1},"a":{"b.c":2}}); unmapped_paths
// keeps the later value. `path` is valid only during the call. Throws PayloadError when the
// payload is not an object.
using UnmappedFn = std::function<void(std::string_view path, const Json& value)>;
void each_unmapped_path(const Json& payload, const UnmappedFn& each);

// The same walk step by step: every key it meets, in payload order, with what it did there,
// and a `leave` after each object's keys (the payload's own included). Two payloads whose
// keys and kinds of value agree at every step are walked the same way, reporting the same
// paths, so a caller may compare a payload with an earlier one's steps instead of walking it.
enum class UnmappedKind { object, scalar, other };  // scalar: a number, text or boolean
struct UnmappedStep {
  enum Step { enter, leave, report, known, ignored };  // known: a known path or `timestamp`
  Step step;
  std::string_view key;  // empty for leave
  UnmappedKind kind;
  std::string_view path;  // the key's path; valid only during the call
  const Json* value;      // the reported value, null for the other steps
};
using UnmappedWalkFn = std::function<void(const UnmappedStep& step)>;
void walk_unmapped(const Json& payload, const UnmappedWalkFn& each);
// The kind of a value as the walk tells them apart.
UnmappedKind kind_of(const Json& value);

// Statement texts for the store, generated from the table, so the creation, the insert, the
// re-extraction update and the columns added on open never disagree.
// "x REAL", "y REAL" ...: one column definition per entry, for the samples creation.
std::vector<std::string> sample_column_lines();
// INSERT INTO samples (session_id, ts, serial, kind, <columns>) VALUES (?, ...): 163 parameters.
const std::string& insert_sql();
// UPDATE samples SET <column> = ?, ... WHERE id = ?: the columns in order, then the sample id.
const std::string& update_sql();
// ALTER TABLE samples ADD COLUMN <column> <sql_type>.
std::string add_column_sql(const FieldSpec& spec);

}  // namespace corvale::fields
