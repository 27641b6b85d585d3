// The recording switches: start, stop or reconnect the recorders by hand.
#include <string>

#include "app/base/log.h"
#include "app/routes/control_routes.h"
#include "app/web/handler.h"

namespace corvale::control_routes {

namespace {

using handler::Handler;

// A request is turned into calls on a snapshot of the recorder table, and the answer tells whether
// any of them changed something. The recording-controls switch is asked first. After the calls the
// caches are dropped, and only then is the combined status built, so that it does not come from
// before the change.
std::string note_or(const Context& context, std::string_view fallback) {
  return context.site.options.note.value_or(std::string(fallback));
}

// One match is enough: with both serial and host given, a recorder with that serial is touched
// whatever its host. With neither, all are touched.
bool touched_by(const recorders::Entry& entry, const std::optional<std::string>& serial,
                const std::optional<std::string>& host) {
  if (!serial && !host) return true;
  const recorders::Recorder& recorder = *entry.second;
  if (serial && recorder.serial() == *serial) return true;
  if (!host) return false;
  return entry.first == *host || recorder.health().host == *host;
}

bool reconnect_recorders(Context& context, Handler& h) {
  const auto serial = h.query("serial");
  const auto host = h.query("host");
  bool changed = false;
  for (const auto& entry : context.recorders.snapshot()) {
    if (!touched_by(entry, serial, host)) continue;
    // The call stands left of the ||, so it runs even when changed is already true; the other way
    // round, the recorders after the first change would be skipped.
    changed = entry.second->stop() || changed;
    changed = entry.second->start(note_or(context, "manual reconnect")) || changed;
  }
  return changed;
}

bool start_or_stop(Context& context, Handler& h, bool start) {
  log::named<"serve">()->info("{} asked to {} recording, from {}", h.route(), start ? "start" : "STOP",
                              detail::address_of(h));
  bool changed = false;
  for (const auto& [key, recorder] : context.recorders.snapshot()) {
    changed = (start ? recorder->start(context.site.options.note) : recorder->stop()) || changed;
  }
  return changed;
}

void record_switch(Context& context, Handler& h, std::string_view what) {
  if (!context.recording_controls()) {
    h.send_json(403, {{"error", "control disabled"}});
    return;
  }
  const bool changed =
      what == "reconnect" ? reconnect_recorders(context, h) : start_or_stop(context, h, what == "start");
  context.invalidate();
  Json answer = context.combined_status();
  answer["changed"] = changed;
  h.send_json(200, answer);
}

}  // namespace

namespace detail {

void register_record_routes(routes::Table& table, Context& context) {
  // Capturing the view by value is enough, since it points at a string literal that outlives the
  // loop.
  for (std::string_view what : {"start", "stop", "reconnect"}) {
    table.post("/api/record/" + std::string(what), [&context, what](Handler& h) { record_switch(context, h, what); });
  }
}

}  // namespace detail

}  // namespace corvale::control_routes
