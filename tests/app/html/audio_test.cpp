/*
 * Checks that sound files are recognised from their leading bytes, and that near misses and other
 * formats give no kind at all.
 */
#include "app/html/audio.h"

#include <gtest/gtest.h>

namespace corvale::audio {
namespace {

// The filler 'a' is no part of a frame header, so only the mark can decide the result.
std::string bytes_with(std::size_t size, std::size_t at, std::string_view mark) {
  std::string data(size, 'a');
  data.replace(at, mark.size(), mark);
  return data;
}

TEST(AudioIdentify, TellsSoundFilesByTheirFirstBytes) {
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> kind;
  };
  // An MP3 frame is looked for at offsets up to 4095, so a mark at 4096 goes unseen. 0xE8 has
  // version bits 01 and 0xF9 layer bits 00, both reserved, so neither starts a frame although the
  // sync bits are right.
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt},
      {"eleven bytes", "RIFF\0\0\0\0WAV", std::nullopt},
      {"wave", std::string("RIFF\0\0\0\0WAVE", 12), "wav"},
      {"riff that is not wave", std::string("RIFF\0\0\0\0AVI ", 12), std::nullopt},
      {"ogg", bytes_with(20, 0, "OggS"), "ogg"},
      {"id3 tag", bytes_with(20, 0, "ID3"), "mp3"},
      {"frame inside text", bytes_with(400, 100, "\xFF\xFB"), "mp3"},
      {"reserved version", bytes_with(400, 0, "\xFF\xE8"), std::nullopt},
      {"reserved layer", bytes_with(400, 0, "\xFF\xF9"), std::nullopt},
      {"frame at the last offset looked at", bytes_with(6000, 4095, "\xFF\xFB"), "mp3"},
      {"frame past the scan", bytes_with(6000, 4096, "\xFF\xFB"), std::nullopt},
      {"sync byte last", bytes_with(40, 39, "\xFF"), std::nullopt},
      {"spreadsheet", bytes_with(64, 0, "PK\x03\x04"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(identify(c.data), c.kind) << c.name;
}

}  // namespace
}  // namespace corvale::audio
