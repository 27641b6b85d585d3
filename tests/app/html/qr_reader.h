// A small QR reader for tests of the encoder, written from the symbol's layout rather than
// from the encoder's code: it checks both copies of the format and version information,
// the BCH and Reed-Solomon codes, and the byte-mode segment with its padding, and gives back
// what a phone would read. Every fault found is a gtest failure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "app/html/qr.h"
#include "app/html/qr_parts.h"

namespace corvale::qr::testing {

struct Reading {
  std::string text;
  char level = '?';
  int mask = -1;
  int version = 0;
};

// GF(256) product by shift and add, independent of the encoder's logarithm tables.
inline std::uint8_t slow_multiply(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0, x = a;
  for (; b; b >>= 1) {
    if (b & 1) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<std::uint8_t>(product);
}

// The codeword polynomial (highest power first) at x = value.
inline std::uint8_t evaluate(const std::vector<std::uint8_t>& codeword, std::uint8_t value) {
  std::uint8_t sum = 0;
  for (std::uint8_t c : codeword) sum = slow_multiply(sum, value) ^ c;
  return sum;
}

// True when `word` is a multiple of `generator` over GF(2): a valid BCH codeword.
inline bool bch_valid(unsigned word, unsigned generator) {
  const int degree = std::bit_width(generator) - 1;
  for (int k = std::bit_width(word) - 1; k >= degree; --k) {
    if ((word >> k) & 1U) word ^= generator << (k - degree);
  }
  return word == 0;
}

// Alignment pattern centres of versions 1 to 10, rows and columns alike.
inline const std::vector<std::vector<int>> ALIGNMENT_CENTRES = {
    {}, {6, 18}, {6, 22}, {6, 26}, {6, 30}, {6, 34}, {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50}};

// Modules that carry no data, from the standard's picture of the symbol.
inline std::vector<bool> function_modules(int version) {
  const int size = 4 * version + 17;
  std::vector<bool> taken(size * size, false);
  auto take = [&](int row0, int col0, int rows, int cols) {
    for (int r = row0; r < row0 + rows; ++r)
      for (int c = col0; c < col0 + cols; ++c) taken[r * size + c] = true;
  };
  take(0, 0, 9, 9);         // finder, separator, format
  take(0, size - 8, 9, 8);  // finder, separator, format
  take(size - 8, 0, 8, 9);  // finder, separator, format, dark module
  take(6, 0, 1, size);      // timing
  take(0, 6, size, 1);
  const auto& centres = ALIGNMENT_CENTRES[version - 1];
  auto on_finder = [size](int r, int c) {
    return (r < 9 || r >= size - 8) && (c < 9 || c >= size - 8) && (r < 9 || c < 9);
  };
  for (int r : centres)
    for (int c : centres)
      if (!on_finder(r, c)) take(r - 2, c - 2, 5, 5);
  if (version >= 7) {
    take(0, size - 11, 6, 3);
    take(size - 11, 0, 3, 6);
  }
  return taken;
}

inline Reading read(const Matrix& m) {
  const int size = m.size();
  const int version = (size - 17) / 4;
  // Format information: bit 14 first along each copy's path.
  unsigned first = 0, second = 0;
  for (int k = 0; k <= 14; ++k) {
    const int row1 = k <= 5 ? k : k == 6 ? 7 : 8;
    const int col1 = k <= 7 ? 8 : k == 8 ? 7 : 14 - k;
    const int row2 = k <= 7 ? 8 : size - 15 + k;
    const int col2 = k <= 7 ? size - 1 - k : 8;
    first |= unsigned{m.dark(row1, col1)} << k;
    second |= unsigned{m.dark(row2, col2)} << k;
  }
  EXPECT_EQ(first, second) << "the two format copies differ";
  const unsigned format = first ^ 0x5412;
  EXPECT_TRUE(bch_valid(format, 0x537)) << "format bits " << first;
  EXPECT_TRUE(m.dark(size - 8, 8)) << "dark module";
  Reading reading;
  reading.version = version;
  reading.level = "MLHQ"[format >> 13];
  reading.mask = static_cast<int>((format >> 10) & 7);
  if (version >= 7) {
    unsigned upper = 0, lower = 0;
    for (int k = 0; k < 18; ++k) {
      upper |= unsigned{m.dark(k / 3, size - 11 + k % 3)} << k;
      lower |= unsigned{m.dark(size - 11 + k % 3, k / 3)} << k;
    }
    EXPECT_EQ(upper, lower) << "the two version copies differ";
    EXPECT_EQ(upper >> 12, static_cast<unsigned>(version));
    EXPECT_TRUE(bch_valid(upper, 0x1F25)) << "version bits " << upper;
  }

  // Data bits, two columns at a time from the right, up then down, timing column skipped.
  const std::vector<bool> taken = function_modules(version);
  std::vector<bool> bits;
  int pair = 0;
  for (int right = size - 1; right > 0; right -= 2, ++pair) {
    if (right == 6) --right;
    for (int step = 0; step < size; ++step) {
      const int row = pair % 2 == 0 ? size - 1 - step : step;
      for (int col : {right, right - 1}) {
        if (taken[row * size + col]) continue;
        bits.push_back(m.dark(row, col) != detail::mask_holds(reading.mask, row, col));
      }
    }
  }
  const int total = detail::TOTAL_CODEWORDS[version - 1];
  const int remainder = version >= 2 && version <= 6 ? 7 : 0;
  EXPECT_EQ(static_cast<int>(bits.size()), total * 8 + remainder) << "data modules";
  if (static_cast<int>(bits.size()) < total * 8) return {};  // reported just above
  std::vector<std::uint8_t> sequence(total);
  for (int i = 0; i < total * 8; ++i) sequence[i / 8] = static_cast<std::uint8_t>(sequence[i / 8] << 1 | bits[i]);
  for (int i = total * 8; i < static_cast<int>(bits.size()); ++i) EXPECT_FALSE(bits[i]) << "remainder bit " << i;

  // Undo the interleaving and check each block's syndromes.
  const detail::Blocks layout = detail::blocks(version, *detail::parse_level(std::string(1, reading.level)));
  const int count = layout.count();
  const int data_total = total - layout.ec_per_block * count;
  const int short_length = data_total / count;
  std::vector<std::vector<std::uint8_t>> blocks(count);
  std::size_t next = 0;
  for (int i = 0; i <= short_length; ++i)
    for (int b = 0; b < count; ++b)
      if (i < short_length + (b >= layout.group1)) blocks[b].push_back(sequence[next++]);
  std::vector<std::uint8_t> data;
  for (const auto& block : blocks) data.insert(data.end(), block.begin(), block.end());
  for (int i = 0; i < layout.ec_per_block; ++i)
    for (int b = 0; b < count; ++b) blocks[b].push_back(sequence[next++]);
  for (int b = 0; b < count; ++b) {
    std::uint8_t root = 1;
    for (int i = 0; i < layout.ec_per_block; ++i, root = slow_multiply(root, 2)) {
      EXPECT_EQ(evaluate(blocks[b], root), 0) << "block " << b << " syndrome " << i;
    }
  }

  // The segment: mode 0100, the count, the bytes, the terminator and the pad codewords.
  std::size_t at = 0;
  auto take_bits = [&](int width) {
    unsigned value = 0;
    for (int k = 0; k < width; ++k, ++at) value = value << 1 | ((data[at / 8] >> (7 - at % 8)) & 1U);
    return value;
  };
  EXPECT_EQ(take_bits(4), 0b0100U) << "byte mode";
  const unsigned length = take_bits(version < 10 ? 8 : 16);
  if (at + length * 8 > data.size() * 8) {
    ADD_FAILURE() << "a count of " << length << " bytes overruns the data";
    return {};
  }
  for (unsigned i = 0; i < length; ++i) reading.text += static_cast<char>(take_bits(8));
  while (at % 8 != 0) EXPECT_EQ(take_bits(1), 0U) << "terminator bit " << at;
  for (std::size_t i = at / 8, pad = 0; i < data.size(); ++i, ++pad) {
    EXPECT_EQ(data[i], pad % 2 == 0 ? 236 : 17) << "pad codeword " << i;
  }
  return reading;
}

}  // namespace corvale::qr::testing
