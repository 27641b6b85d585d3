// What the map editor's route files share: the target core, the session call with the stored
// account and the answer form, the write guard, and the kept marks of robot-side backups.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json.h"
#include "app/routes/editor_routes.h"
#include "app/web/handler.h"
#include "terrasculpt/editor.h"

namespace corvale::editor_routes::parts {

using handler::Handler;
using EditorWork = std::function<Json(terrasculpt::Editor&)>;

// A refusal of this family's own (a write while the robot works, a stale restore): final,
// never a reason to reconnect.
class Refused : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "editor_refused"; }
};

// The serial of the query (GET) or body (POST) when it is watched, else the first watched
// serial, else empty (the account's first robot).
std::string target(Handler& h, Context& context);

// Runs the work under the session with the stored account on the serial.
Json call(Context& context, const std::string& serial, const EditorWork& work);

// Answers {key: work's result} or {"error": the failure's first ERROR_CHARS characters}.
// True when the work went through.
bool answer(Handler& h, Context& context, const std::string& serial, std::string_view key, const EditorWork& work);

// Why a map write must not go ahead on the serial now, or absent: the job state says a job
// runs, or could not be read; a robot never heard lets it through.
std::optional<std::string> write_refusal(Context& context, const std::string& serial);

// A guarded map write: refused before the robot is contacted, the guard asked once more under
// the session's lock, and one re-sync after it went through.
void write(Handler& h, Context& context, std::string_view key, const EditorWork& work);

// The core's kept marks: backup id text -> {name, timestamp}.
Json retained(Context& context, const std::string& serial);
// Whether a mark holds for this backup record (same id, same timestamp).
bool kept(const Json& marks, const Json& backup);
// The id of a backup record as the marks key it.
std::string id_key(const Json& id);

// The body's or query's whole number, or absent.
std::optional<std::int64_t> whole(const Json& value);

void register_reads(routes::Table& table, Context& context);
void register_writes(routes::Table& table, Context& context);
void register_backups(routes::Table& table, Context& context);

}  // namespace corvale::editor_routes::parts
