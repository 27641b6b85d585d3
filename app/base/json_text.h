// JSON text as the program writes it. One writer for every file, payload, hash and page,
// because compact JSON is hashed and compressed and must be byte-for-byte stable:
// keys in the value's own order, every non-ASCII character as \uXXXX (surrogate pairs
// above U+FFFF), reals in shortest round-trip form. Pure functions, safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/errors.h"
#include "app/base/json.h"

namespace corvale::json_text {

// The deepest nesting of arrays and objects parse() takes. Every outside text (captures,
// robot payloads, request bodies, files) is parsed here, so no value deeper than this
// reaches code that walks a value recursively (copies, comparisons, the writer) and could
// run off the end of its thread's stack.
inline constexpr int MAX_DEPTH = 512;

// Well-formed JSON text the program does not take: nested deeper than MAX_DEPTH, or holding
// a number beyond the range of a double (1e999). A ValueError, so whoever skips input that
// is not JSON skips this too; a request can tell it apart and refuse it.
class BeyondLimits : public ValueError {
 public:
  using ValueError::ValueError;
  std::string_view kind() const noexcept override { return "json_beyond_limits"; }
};

struct Format {
  bool spaced = false;       // ", " and ": " between items and after keys; "," and ":" when false
  int indent = -1;           // 0 or more: one item per line, indented this many spaces per level
  bool sort_keys = false;    // object keys in code-point order instead of their own order
  bool ascii = true;         // false: non-ASCII characters go out as UTF-8
  bool script_safe = false;  // also escape <, > and & so the text can sit inside a <script>
};

// With `indent` set, items end their line with "," and keys take ": ", whatever `spaced` says.
// Reals that are not finite are written as null: JSON has no spelling for them.
std::string write(const Json& value, const Format& format = {});

// The form that is compressed and hashed: {"a":1,"b":[1,2]}.
std::string compact(const Json& value);

// The spaced form: {"a": 1, "b": [1, 2]}.
std::string spaced(const Json& value);

// Compact JSON that is safe to inline into an HTML <script> element.
std::string script_safe(const Json& value);

// A real as JSON writes it (1.0, 0.1, 1e-05, 1e+16).
std::string real(double x);

// Parses JSON text; throws ValueError carrying the parser's message when it is not JSON,
// BeyondLimits when it is JSON beyond the limits above. The time taken is in proportion to the
// text's size, whatever its shape (many small objects, objects of many keys), and the parser
// keeps its own stack on the heap, so the depth check itself never recurses.
Json parse(std::string_view text);

// The JSON of a whole file the program keeps (a cache, a copy), or absent when the file is
// missing, cannot be read or holds no JSON: such a file reads as nothing kept.
std::optional<Json> parse_file(const std::filesystem::path& path);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace corvale::json_text
