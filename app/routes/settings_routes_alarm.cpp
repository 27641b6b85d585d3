// The wall display's custom alarm sound: one file in the data directory, named by the kind
// its bytes show (never the kind the browser claims), served back at /alarm-sound.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "app/base/atomic_file.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/html/audio.h"
#include "app/routes/settings_routes.h"
#include "app/web/handler.h"
#include "app/web/web.h"

namespace corvale::settings_routes {

namespace {

using handler::Handler;

struct Kind {
  std::string_view name;
  std::string_view content_type;
};
constexpr std::array<Kind, 3> ALARM_KINDS = {{{"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"}, {"wav", "audio/wav"}}};

std::filesystem::path alarm_file(Context& context, std::string_view kind) {
  return context.site.data_dir / ("alarm." + std::string(kind));
}

void remove_alarm_files(Context& context) {
  for (const Kind& kind : ALARM_KINDS) {
    std::error_code ignored;
    std::filesystem::remove(alarm_file(context, kind.name), ignored);
  }
}

void send_refusal(Handler& h, std::string_view error) { h.send_json(400, {{"ok", false}, {"error", error}}); }

void upload_alarm(Handler& h, Context& context) {
  const auto length = num_text::parse_integer(h.request().headers.value("Content-Length"));
  if (!length || *length <= 0) return send_refusal(h, "No file received.");
  if (static_cast<std::size_t>(*length) > ALARM_CAP_BYTES) {
    return send_refusal(h, "That file is larger than 8 MB. An alarm only needs a few seconds of audio.");
  }
  const std::string claimed = web::lower(web::trim(h.request().headers.get("X-Audio-Kind").value_or("mp3")));
  if (claimed != "mp3" && claimed != "ogg" && claimed != "wav") return send_refusal(h, "Use an MP3, OGG or WAV file.");
  std::string data;
  const bool complete = h.read_raw(ALARM_CAP_BYTES, [&data](std::string_view chunk) {
    data.append(chunk);
    return true;
  });
  const auto kind = complete && data.size() == static_cast<std::size_t>(*length) ? audio::identify(data) : std::nullopt;
  if (!kind) return send_refusal(h, "That does not look like an audio file. Use an MP3, OGG or WAV.");
  try {
    std::filesystem::create_directories(context.site.data_dir);
    remove_alarm_files(context);
    atomic_file::write(alarm_file(context, *kind), data, {.mode = 0644});
    context.settings.change_and_save_or_undo([](config::Settings& s) { s.alarm_sound_url = "/alarm-sound"; });
  } catch (const std::exception& e) {
    log::named<"settings-routes">()->error("could not store the alarm sound: {}", e.what());
    h.send_json(500, {{"ok", false}, {"error", e.what()}});
    return;
  }
  h.send_json(200, {{"ok", true}, {"bytes", data.size()}});
}

void clear_alarm(Handler& h, Context& context) {
  // The setting goes first: a save that fails leaves it naming the sound, which must then
  // still be there to play.
  try {
    context.settings.change_and_save_or_undo([](config::Settings& s) { s.alarm_sound_url.clear(); });
  } catch (const std::exception& e) {
    h.send_json(500, {{"ok", false}, {"error", e.what()}});
    return;
  }
  remove_alarm_files(context);
  h.send_json(200, {{"ok", true}});
}

void serve_alarm(Handler& h, Context& context) {
  for (const Kind& kind : ALARM_KINDS) {
    std::ifstream in(alarm_file(context, kind.name), std::ios::binary);
    if (!in) continue;
    std::string data(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) break;
    h.send(200, std::move(data), kind.content_type);
    return;
  }
  h.send(404, "", "text/plain");
}

}  // namespace

namespace detail {

void register_alarm_routes(routes::Table& table, Context& context) {
  // No cap of the handler's: the route answers an oversized file with its own sentence before
  // reading it, and reads at most ALARM_CAP_BYTES.
  table.post(
      "/api/alarm-sound", [&context](Handler& h) { upload_alarm(h, context); },
      std::numeric_limits<std::size_t>::max());
  table.post("/api/alarm-sound/clear", [&context](Handler& h) { clear_alarm(h, context); });
  // The wall's alarm plays it: a wall let in without a sign-in must be able to load it.
  table.get("/alarm-sound", [&context](Handler& h) { serve_alarm(h, context); }, routes::Access::wall);
}

}  // namespace detail

}  // namespace corvale::settings_routes
