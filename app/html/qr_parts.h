// The steps of the QR encoder, each a pure function over fixed-size buffers, shared by
// qr.cpp and qr_matrix.cpp and open to tests. Arguments are trusted: versions 1 to
// MAX_VERSION, masks 0 to 7, buffers of the lengths the tables give.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/html/qr.h"

namespace corvale::qr::detail {

// In the order of the tables below.
enum class Level : std::uint8_t { L, M, Q, H };
std::optional<Level> parse_level(std::string_view text);
std::string_view level_name(Level level);

inline constexpr int MAX_CODEWORDS = 346;  // version 10
inline constexpr int MAX_BLOCKS = 8;
inline constexpr int MAX_EC_PER_BLOCK = 30;
inline constexpr std::array<int, MAX_VERSION> TOTAL_CODEWORDS = {26, 44, 70, 100, 134, 172, 196, 242, 292, 346};

struct Blocks {
  int ec_per_block;
  int group1;  // blocks of the short length
  int group2;  // blocks one codeword longer
  int count() const { return group1 + group2; }
};
Blocks blocks(int version, Level level);
// Data codewords of a version and level: the total less every block's error correction.
int data_capacity(int version, Level level);
// Bits of the byte-mode character count.
int count_bits(int version);
// The smallest version whose capacity holds `bytes` bytes, or absent above version 10.
std::optional<int> version_for(std::size_t bytes, Level level);

// A run of codewords in fixed storage.
struct Codewords {
  std::array<std::uint8_t, MAX_CODEWORDS> bytes{};
  int count = 0;
  std::span<const std::uint8_t> view() const { return {bytes.data(), static_cast<std::size_t>(count)}; }
};

// Mode, count, the bytes, terminator and pad codewords, filling the version's capacity.
// `text` must fit (version_for).
Codewords data_codewords(std::string_view text, int version, Level level);
// Reed-Solomon error correction of one block: `ec.size()` codewords (at most
// MAX_EC_PER_BLOCK) from the generator with roots 2^0 .. 2^(ec.size() - 1).
void reed_solomon(std::span<const std::uint8_t> data, std::span<std::uint8_t> ec);
// The final sequence: `data` (data_capacity codewords) cut into blocks, each followed by
// its error correction, both interleaved block by block.
Codewords interleave(std::span<const std::uint8_t> data, int version, Level level);

// The 15 format bits (level and mask, BCH code, XOR mask) and 18 version bits.
std::uint16_t format_bits(Level level, int mask);
std::uint32_t version_bits(int version);
std::span<const int> alignment_centres(int version);

// The function patterns of a version drawn in `modules`, and every module they or the
// format area take marked in `reserved`; the rest carries data.
struct Layout {
  Matrix modules;
  Matrix reserved;
};
Layout function_patterns(int version);
// Writes `sequence` into the unreserved modules of `layout.modules` in the zigzag order,
// most significant bit first; modules past its end (the remainder bits) stay light.
void place_codewords(Layout& layout, std::span<const std::uint8_t> sequence);
bool mask_holds(int mask, int row, int col);
// The placed layout with `mask` applied to the data modules and the format bits drawn.
Matrix masked(const Layout& layout, Level level, int mask);
// The standard's penalty score of a finished symbol (lower reads better).
int penalty(const Matrix& matrix);

// A symbol before its mask is chosen: the version and the placed, unmasked layout.
struct Unmasked {
  int version;
  Layout layout;
};
// A text too long for version 10 raises QrError.
Unmasked prepare(std::string_view text, Level level);

}  // namespace corvale::qr::detail
