// The routes of the move of this yard to the hosted edition: what a move would carry, where a
// move got to, starting one with the owner's code and taking the yard back. They never answer an
// error status: the move reports its own troubles in its state. Safe from any thread; the store
// and settings must outlive this object, which stops a running move when it goes.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/backup/moveto.h"
#include "app/base/json.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/web/routes.h"

namespace corvale::move_routes {

inline constexpr std::string_view PREVIEW_FAILED = "Corvale could not read this yard.";

struct Context {
  storage::RecordStore& store;
  config::LiveSettings& settings;
  moveto::MoveOptions options;  // how the Move is made
};

class MoveRoutes {
 public:
  explicit MoveRoutes(Context context);
  MoveRoutes(const MoveRoutes&) = delete;
  MoveRoutes& operator=(const MoveRoutes&) = delete;

  // The server's one Move, made on the first request that needs it.
  moveto::Move& move();
  Json preview();
  // Where the move got to: its state plus handedOver, handedOverAt and handedOverSerials, the
  // handover as the settings record it.
  Json state();
  Json start(const Json& body);

  // Registers GET /api/move/preview, GET /api/move/state, POST /api/move/start and
  // POST /api/move/take-back; this object must outlive the table.
  void register_routes(routes::Table& table);

 private:
  Context context_;
  std::mutex mutex_;  // guards the making of move_
  std::unique_ptr<moveto::Move> move_;
};

}  // namespace corvale::move_routes
