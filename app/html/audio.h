// The check that an uploaded alarm sound really is audio: a file picker hands over whatever
// was chosen and an extension proves nothing, while a file that is not audio would leave
// the wall display silent during the one event it exists for. Tells audio from, say, a
// spreadsheet by its first bytes; not a codec check. Pure, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvale::audio {

// Frame headers are looked for in this many leading bytes.
inline constexpr std::size_t MPEG_SCAN_BYTES = 4096;

// "wav", "ogg", "mp3", or absent when the bytes are none of these.
std::optional<std::string> identify(std::string_view data);

}  // namespace corvale::audio
