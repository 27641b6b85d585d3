#include "app/html/audio.h"

#include <algorithm>

namespace corvale::audio {
namespace {

// An MPEG audio frame header: 11 sync bits, a version that is not the reserved 01 and a
// layer that is not the reserved 00.
bool frame_header_at(std::string_view data, std::size_t offset) {
  auto first = static_cast<unsigned char>(data[offset]);
  auto second = static_cast<unsigned char>(data[offset + 1]);
  if (first != 0xFF || (second & 0xE0) != 0xE0) return false;
  unsigned version = (second >> 3) & 0x03;
  unsigned layer = (second >> 1) & 0x03;
  return version != 0x01 && layer != 0x00;
}

}  // namespace

std::optional<std::string> identify(std::string_view data) {
  if (data.size() < 12) return std::nullopt;
  if (data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WAVE") return "wav";
  if (data.substr(0, 4) == "OggS") return "ogg";
  if (data.substr(0, 3) == "ID3") return "mp3";
  std::size_t end = std::min(data.size() - 1, MPEG_SCAN_BYTES);
  for (std::size_t offset = 0; offset < end; ++offset) {
    if (frame_header_at(data, offset)) return "mp3";
  }
  return std::nullopt;
}

}  // namespace corvale::audio
