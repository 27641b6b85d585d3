/*
 * Answers the move routes through a single Move, which the handlers reach by way of move() and
 * which is made on first use. Preview turns a failure into an error text, state joins the move's
 * own state with the handover from the settings, and start brings the code into text form.
 */
#include "app/routes/move_routes.h"

#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/web/handler.h"

namespace corvale::move_routes {

using handler::Handler;

MoveRoutes::MoveRoutes(Context context) : context_(std::move(context)) {}

moveto::Move& MoveRoutes::move() {
  std::lock_guard lock(mutex_);
  // The lock covers both the test and the making, so two first requests cannot build two Moves.
  // The reference stays good after unlocking because move_ is never replaced.
  if (!move_) move_ = std::make_unique<moveto::Move>(context_.store, context_.settings, context_.options);
  return *move_;
}

Json MoveRoutes::preview() {
  try {
    return move().preview();
  } catch (const std::exception& e) {
    log::named<"move-routes">()->error("move preview failed: {}", e.what());
    return Json{{"error", PREVIEW_FAILED}};
  }
}

Json MoveRoutes::state() {
  Json state = move().state();
  const Json handover = moveto::handover(context_.settings.copy());
  // Copied over the move's state, so on an equal key the handover's value wins.
  for (const auto& [key, value] : handover.items()) state[key] = value;
  return state;
}

Json MoveRoutes::start(const Json& body) {
  const Json& code = member_or_null(body, "code");
  if (code.is_string()) return move().start(code.get<std::string>());
  // A missing code becomes an empty string, and a code sent as the number 1234 becomes the text
  // "1234".
  return move().start(code.is_null() ? std::string() : json_text::compact(code));
}

void MoveRoutes::register_routes(routes::Table& table) {
  table.get("/api/move/preview", [this](Handler& h) { h.send_json(200, preview()); });
  table.get("/api/move/state", [this](Handler& h) { h.send_json(200, state()); });
  table.post("/api/move/start", [this](Handler& h) { h.send_json(200, start(h.body())); });
  table.post("/api/move/take-back", [this](Handler& h) { h.send_json(200, move().take_back()); });
}

}  // namespace corvale::move_routes
