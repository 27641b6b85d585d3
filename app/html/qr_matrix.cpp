// From the codeword sequence to a symbol: function patterns, the zigzag placement, the eight
// masks with their format bits, and the penalty that picks one.
#include <algorithm>
#include <cstdlib>

#include "app/html/qr_parts.h"

namespace corvale::qr::detail {
namespace {

constexpr std::array<std::uint8_t, 4> LEVEL_FORMAT_BITS = {0b01, 0b00, 0b11, 0b10};  // L M Q H
constexpr unsigned FORMAT_GENERATOR = 0x537;
constexpr unsigned FORMAT_XOR = 0x5412;
constexpr unsigned VERSION_GENERATOR = 0x1F25;
constexpr int FIRST_VERSION_BLOCK = 7;

// The 1:1:3:1:1 finder look-alikes with four light modules on one side, as 11-bit windows
// of one line read dark = 1.
constexpr unsigned FINDER_LIKE = 0b10111010000;
constexpr unsigned FINDER_LIKE_REVERSED = 0b00001011101;

// The remainder of `value` shifted up by the generator's degree, divided by the generator.
constexpr unsigned bch_remainder(unsigned value, unsigned generator, int degree) {
  unsigned remainder = value;
  // Each pass shifts in a zero bit; if a bit moves up to the generator's top position, the XOR
  // cancels it. This is division without carries, so subtraction is XOR.
  for (int i = 0; i < degree; ++i) remainder = (remainder << 1) ^ (((remainder >> (degree - 1)) & 1U) * generator);
  return remainder & ((1U << degree) - 1);
}

// Draws a module and reserves it in one step, so that place_codewords and masked both leave it
// alone.
void fix(Layout& layout, int row, int col, bool dark) {
  layout.modules.set(row, col, dark);
  layout.reserved.set(row, col, true);
}

// A 7x7 finder with its one-module light separator, clipped to the symbol.
void draw_finder(Layout& layout, int top, int left) {
  const int size = layout.modules.size();
  for (int dr = -1; dr <= 7; ++dr) {
    for (int dc = -1; dc <= 7; ++dc) {
      const int row = top + dr, col = left + dc;
      // The loops reach one module beyond the 7x7 pattern on each side for the separator, and at a
      // corner of the symbol part of that border falls outside.
      if (row < 0 || col < 0 || row >= size || col >= size) continue;
      const bool inside = dr >= 0 && dr <= 6 && dc >= 0 && dc <= 6;
      const bool ring = dr == 0 || dr == 6 || dc == 0 || dc == 6;
      const bool core = dr >= 2 && dr <= 4 && dc >= 2 && dc <= 4;
      // Separator modules are drawn light but still reserved, which keeps data from touching the
      // finder.
      fix(layout, row, col, inside && (ring || core));
    }
  }
}

void draw_alignments(Layout& layout, int version) {
  const std::span<const int> centres = alignment_centres(version);
  if (centres.empty()) return;
  const int first = centres.front(), last = centres.back();
  for (int row : centres) {
    for (int col : centres) {
      const bool on_finder =
          (row == first && col == first) || (row == first && col == last) || (row == last && col == first);
      // Three corners of the grid of centres already hold finders. With the centres 6, 22 and 38
      // of version 7, nine pairs less three leave six patterns.
      if (on_finder) continue;
      for (int dr = -2; dr <= 2; ++dr) {
        // Distance 2 is the dark ring, 1 the light ring and 0 the dark centre. Patterns centred on
        // row or column 6 agree with the timing line they cover, because their centres are even.
        for (int dc = -2; dc <= 2; ++dc) fix(layout, row + dr, col + dc, std::max(std::abs(dr), std::abs(dc)) != 1);
      }
    }
  }
}

// Only holds the places: the format bits depend on the mask, so draw_format writes them once a
// mask is applied. Data must already flow around them by then.
void reserve_format_areas(Layout& layout) {
  const int size = layout.modules.size();
  for (int k = 0; k <= 8; ++k) {
    layout.reserved.set(8, k, true);
    layout.reserved.set(k, 8, true);
  }
  for (int k = 1; k <= 8; ++k) {
    layout.reserved.set(8, size - k, true);
    layout.reserved.set(size - k, 8, true);
  }
}

void draw_version(Layout& layout, int version) {
  const int size = layout.modules.size();
  const std::uint32_t bits = version_bits(version);
  for (int k = 0; k < 18; ++k) {
    const bool dark = (bits >> k) & 1U;
    // The 18 bits fill a block of six rows by three columns beside the top right finder, and its
    // transpose beside the bottom left one. In version 7, size 45, bit 0 goes to row 0, column 34
    // and bit 17 to row 5, column 36.
    fix(layout, k / 3, size - 11 + k % 3, dark);
    fix(layout, size - 11 + k % 3, k / 3, dark);
  }
}

void draw_format(Matrix& matrix, std::uint16_t bits) {
  const int size = matrix.size();
  auto bit = [bits](int k) { return ((bits >> k) & 1U) != 0; };
  // The first copy bends around the top left finder and steps over the timing lines: bit 6 goes to
  // row 7 rather than 6, and bit 9 to column 5.
  for (int k = 0; k <= 5; ++k) matrix.set(k, 8, bit(k));
  matrix.set(7, 8, bit(6));
  matrix.set(8, 8, bit(7));
  matrix.set(8, 7, bit(8));
  for (int k = 9; k <= 14; ++k) matrix.set(8, 14 - k, bit(k));
  // The second copy is split between the other two finders, so the format can still be read if one
  // copy is damaged. Bit 8 lands on row size - 7, just below the fixed dark module.
  for (int k = 0; k <= 7; ++k) matrix.set(8, size - 1 - k, bit(k));
  for (int k = 8; k <= 14; ++k) matrix.set(size - 15 + k, 8, bit(k));
}

int run_penalty(int run) { return run >= 5 ? 3 + (run - 5) : 0; }

// Runs and finder-like patterns along one row (`across`) or column. Neither pattern can
// overlap itself, so counting every window is counting non-overlapping occurrences.
int line_penalty(const Matrix& matrix, int line, bool across) {
  const int size = matrix.size();
  int score = 0, run = 0;
  bool colour = false;
  unsigned window = 0;
  for (int k = 0; k < size; ++k) {
    const bool dark = across ? matrix.dark(line, k) : matrix.dark(k, line);
    if (run > 0 && dark == colour) {
      ++run;
    } else {
      score += run_penalty(run);
      colour = dark;
      run = 1;
    }
    // Keeps the last 11 modules. Until ten have gone by, the upper bits are zeros that stand for
    // no module, so a line opening with a finder, 1011101, would match the reversed pattern at k =
    // 6 without the k >= 10 test.
    window = ((window << 1) | (dark ? 1U : 0U)) & 0x7FF;
    if (k >= 10 && (window == FINDER_LIKE || window == FINDER_LIKE_REVERSED)) score += 40;
  }
  // The last run ends at the edge, not at a colour change, so it is scored here.
  return score + run_penalty(run);
}

int block_penalty(const Matrix& matrix) {
  int score = 0;
  for (int row = 0; row + 1 < matrix.size(); ++row) {
    for (int col = 0; col + 1 < matrix.size(); ++col) {
      const bool colour = matrix.dark(row, col);
      if (matrix.dark(row, col + 1) == colour && matrix.dark(row + 1, col) == colour &&
          matrix.dark(row + 1, col + 1) == colour) {
        // Squares may overlap: a 3x3 area of one colour holds four of them and costs 12.
        score += 3;
      }
    }
  }
  return score;
}

int balance_penalty(const Matrix& matrix) {
  int dark = 0;
  for (int row = 0; row < matrix.size(); ++row) {
    for (int col = 0; col < matrix.size(); ++col) dark += matrix.dark(row, col) ? 1 : 0;
  }
  // Both divisions drop the fraction, so 46 to 54 percent costs nothing, while 45 or 55 costs 10.
  const int percent = dark * 100 / (matrix.size() * matrix.size());
  return 10 * (std::abs(percent - 50) / 5);
}

}  // namespace

std::uint16_t format_bits(Level level, int mask) {
  const unsigned data = (static_cast<unsigned>(LEVEL_FORMAT_BITS[static_cast<int>(level)]) << 3) | mask;
  // Level M with mask 5 gives data 5 and remainder 0xDC, together 0x14DC, and 0x40CE after the
  // XOR. Without the XOR, level M with mask 0 would have only light format modules.
  return static_cast<std::uint16_t>(((data << 10) | bch_remainder(data, FORMAT_GENERATOR, 10)) ^ FORMAT_XOR);
}

std::uint32_t version_bits(int version) {
  const unsigned data = static_cast<unsigned>(version);
  // For version 7 the remainder is 0xC94, so the result is 0x7C94.
  return (data << 12) | bch_remainder(data, VERSION_GENERATOR, 12);
}

std::span<const int> alignment_centres(int version) {
  static constexpr std::array<std::array<int, 3>, MAX_VERSION> CENTRES = {
      {{}, {6, 18}, {6, 22}, {6, 26}, {6, 30}, {6, 34}, {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50}}};
  // The count cuts off the unused zero entries of each row, which would otherwise be taken for
  // centres at 0.
  const std::size_t count = version == 1 ? 0 : version < 7 ? 2 : 3;
  return {CENTRES[version - 1].data(), count};
}

Layout function_patterns(int version) {
  const int size = 4 * version + 17;
  Layout layout{Matrix(size), Matrix(size)};
  draw_finder(layout, 0, 0);
  draw_finder(layout, 0, size - 7);
  draw_finder(layout, size - 7, 0);
  for (int k = 8; k <= size - 9; ++k) {
    // Timing modules alternate between the finders; size - 9 is even for each version, so the line
    // both starts and ends dark.
    fix(layout, 6, k, k % 2 == 0);
    fix(layout, k, 6, k % 2 == 0);
  }
  draw_alignments(layout, version);
  reserve_format_areas(layout);
  // The one module beside the format area that is dark in every symbol; draw_format does not write
  // to it.
  fix(layout, size - 8, 8, true);
  if (version >= FIRST_VERSION_BLOCK) draw_version(layout, version);
  return layout;
}

void place_codewords(Layout& layout, std::span<const std::uint8_t> sequence) {
  const int size = layout.modules.size();
  const std::size_t total_bits = sequence.size() * 8;
  std::size_t bit = 0;
  bool upward = true;
  for (int right = size - 1; right >= 1; right -= 2) {
    // Shifting here also keeps the pairs whole: they continue as 5-4, 3-2 and 1-0, whereas going
    // on from 6 would leave column 0 unvisited.
    if (right == 6) right = 5;  // the vertical timing pattern is no column of data
    for (int step = 0; step < size; ++step) {
      const int row = upward ? size - 1 - step : step;
      for (int col = right; col >= right - 1; --col) {
        // The bit index does not advance on a reserved module, so a codeword carries on beyond the
        // pattern that interrupts it.
        if (layout.reserved.dark(row, col)) continue;
        const bool dark = bit < total_bits && ((sequence[bit >> 3] >> (7 - (bit & 7))) & 1U);
        layout.modules.set(row, col, dark);
        ++bit;
      }
    }
    upward = !upward;
  }
}

bool mask_holds(int mask, int row, int col) {
  const int i = row, j = col;
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      // The sum is zero only when both remainders are, that is when i * j is a multiple of 6.
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    // Mask 7, and also whatever other number is passed in.
    default:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

Matrix masked(const Layout& layout, Level level, int mask) {
  Matrix out = layout.modules;
  for (int row = 0; row < out.size(); ++row) {
    for (int col = 0; col < out.size(); ++col) {
      if (!layout.reserved.dark(row, col) && mask_holds(mask, row, col)) out.set(row, col, !out.dark(row, col));
    }
  }
  // Drawn after masking and never masked, since a reader needs these bits to learn which mask to
  // undo. The penalty then sees the complete symbol.
  draw_format(out, format_bits(level, mask));
  return out;
}

int penalty(const Matrix& matrix) {
  int score = 0;
  for (int line = 0; line < matrix.size(); ++line) {
    // Each index is scored twice, once as a row and once as a column.
    score += line_penalty(matrix, line, true) + line_penalty(matrix, line, false);
  }
  return score + block_penalty(matrix) + balance_penalty(matrix);
}

}  // namespace corvale::qr::detail
