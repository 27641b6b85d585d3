/*
 * Checks the steps of the QR encoder one at a time, from error correction and data codewords to
 * placement, masks and penalty. Expected values are mostly written out as constants, and the
 * Reed-Solomon roots are checked with the test reader's own arithmetic. The last test joins the
 * steps: it scores all eight masks and compares the best one with what encode draws.
 */
#include "app/html/qr_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/html/qr_reader.h"

namespace corvale::qr::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The size of the output decides the degree: reed_solomon gets no other length and fills ec in
// place.
Bytes ec_of(const Bytes& data, std::size_t degree) {
  Bytes ec(degree);
  reed_solomon(data, ec);
  return ec;
}

TEST(QrReedSolomon, MatchesWorkedExamplesOfVersion1M) {
  // "01234567" in numeric mode, the standard's own worked example.
  const Bytes numeric = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11,
                         0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
  EXPECT_EQ(ec_of(numeric, 10), (Bytes{0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}));
  // "HELLO WORLD" in alphanumeric mode.
  const Bytes hello = {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
  EXPECT_EQ(ec_of(hello, 10), (Bytes{196, 35, 39, 119, 235, 215, 231, 226, 93, 23}));
}

// Data followed by its remainder is a multiple of the generator, whose roots are the powers of two
// from 2^0 to 2^(degree - 1). The codeword must therefore evaluate to zero at each of them, which
// needs no table of expected bytes.
TEST(QrReedSolomon, EveryDegreeGivesACodewordWithTheGeneratorsRoots) {
  Bytes data(120);
  std::iota(data.begin(), data.end(), std::uint8_t{7});
  for (std::size_t degree : {7, 13, 17, 22, 28, 30}) {
    Bytes codeword = data;
    const Bytes ec = ec_of(data, degree);
    codeword.insert(codeword.end(), ec.begin(), ec.end());
    std::uint8_t root = 1;
    // Multiplying by 2 in the field steps to the next power, so root is 2^degree when the loop
    // ends.
    for (std::size_t i = 0; i < degree; ++i, root = testing::slow_multiply(root, 2)) {
      EXPECT_EQ(testing::evaluate(codeword, root), 0) << "degree " << degree << " root " << i;
    }
    // One more power of two is no root: the generator has exactly `degree` of them.
    EXPECT_NE(testing::evaluate(codeword, root), 0) << "degree " << degree;
  }
}

TEST(QrFormatBits, MatchTheStandardsTableForEveryLevelAndMask) {
  // Each word is two bits for the level, three for the mask and ten check bits, all XORed with
  // 0x5412. Level M with mask 0 has only zero data bits, so its word is 0x5412 itself:
  // 101010000010010.
  const std::pair<Level, std::array<const char*, 8>> table[] = {
      {Level::L,
       {"111011111000100", "111001011110011", "111110110101010", "111100010011101", "110011000101111",
        "110001100011000", "110110001000001", "110100101110110"}},
      {Level::M,
       {"101010000010010", "101000100100101", "101111001111100", "101101101001011", "100010111111001",
        "100000011001110", "100111110010111", "100101010100000"}},
      {Level::Q,
       {"011010101011111", "011000001101000", "011111100110001", "011101000000110", "010010010110100",
        "010000110000011", "010111011011010", "010101111101101"}},
      {Level::H,
       {"001011010001001", "001001110111110", "001110011100111", "001100111010000", "000011101100010",
        "000001001010101", "000110100001100", "000100000111011"}},
  };
  for (const auto& [level, words] : table) {
    for (int mask = 0; mask < 8; ++mask) {
      EXPECT_EQ(format_bits(level, mask), std::stoi(words[mask], nullptr, 2)) << level_name(level) << mask;
    }
  }
}

// The top six of the 18 bits are the version and the other twelve its BCH check bits: 0x085BC
// shifted right by 12 gives 8.
TEST(QrVersionBits, MatchTheStandardsTable) {
  EXPECT_EQ(version_bits(7), 0b000111110010010100U);
  EXPECT_EQ(version_bits(8), 0x085BCU);
  EXPECT_EQ(version_bits(9), 0x09A99U);
  EXPECT_EQ(version_bits(10), 0x0A4D3U);
}

TEST(QrDataCodewords, ModeCountBytesTerminatorAndPads) {
  // The mode takes only four bits, so all that follows sits half a byte off: 4, 05, 68, 65, 6C,
  // 6C, 6F and a terminator 0 pack into 40 56 86 56 C6 C6 F0. Nine pads fill up to 16.
  const Codewords hello = data_codewords("hello", 1, Level::M);
  EXPECT_EQ(Bytes(hello.view().begin(), hello.view().end()),
            (Bytes{0x40, 0x56, 0x86, 0x56, 0xC6, 0xC6, 0xF0, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC}));

  // 14 bytes fill version 1-M to the bit: the terminator ends the last codeword, no pad.
  const Codewords full = data_codewords(std::string(14, '\x5A'), 1, Level::M);
  // 4 + 8 + 14 * 8 bits make 124, and the four terminator bits bring them to 128, or 16 codewords.
  ASSERT_EQ(full.count, 16);
  EXPECT_EQ(full.bytes[0], 0x40);
  EXPECT_EQ(full.bytes[1], 0xE5);
  EXPECT_EQ(full.bytes[14], 0xA5);
  EXPECT_EQ(full.bytes[15], 0xA0);

  // Version 10 counts in 16 bits: 181 = 0x00B5.
  const Codewords wide = data_codewords(std::string(181, 'a'), 10, Level::M);
  // 4 + 16 + 181 * 8 + 4 bits are 1472, or 184 codewords, so the pads start at index 184. They
  // begin with 236 and alternate, which makes the 32nd and last a 17.
  ASSERT_EQ(wide.count, 216);
  EXPECT_EQ((Bytes{wide.bytes[0], wide.bytes[1], wide.bytes[2], wide.bytes[3]}), (Bytes{0x40, 0x0B, 0x56, 0x16}));
  EXPECT_EQ(wide.bytes[183], 0x10);  // the last byte's low nibble, then the terminator
  EXPECT_EQ(wide.bytes[184], 236);
  EXPECT_EQ(wide.bytes[215], 17);
}

TEST(QrInterleave, TakesBlocksColumnByColumnAndLongerBlocksLast) {
  // 5-Q: two blocks of 15 data codewords, then two of 16, each with 18 of error correction.
  ASSERT_EQ(data_capacity(5, Level::Q), 62);
  // Each data byte is its own index, so the sequence tells where a codeword came from.
  Bytes data(62);
  std::iota(data.begin(), data.end(), std::uint8_t{0});
  const Codewords sequence = interleave(data, 5, Level::Q);
  ASSERT_EQ(sequence.count, 134);
  const Bytes head(sequence.bytes.begin(), sequence.bytes.begin() + 8);
  EXPECT_EQ(head, (Bytes{0, 15, 30, 46, 1, 16, 31, 47}));
  // The fifteenth codeword of all four blocks, then the sixteenth, which only the two longer
  // blocks have.
  const Bytes tail(sequence.bytes.begin() + 56, sequence.bytes.begin() + 62);
  EXPECT_EQ(tail, (Bytes{14, 29, 44, 60, 45, 61}));
  const std::pair<int, int> block_spans[] = {{0, 15}, {15, 30}, {30, 46}, {46, 62}};
  // Error correction is computed for each block alone and then interleaved too: codeword i of
  // block b sits at 62 + 4 * i + b, so block 2 starts at 64.
  for (int b = 0; b < 4; ++b) {
    const Bytes ec = ec_of(Bytes(data.begin() + block_spans[b].first, data.begin() + block_spans[b].second), 18);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(sequence.bytes[62 + 4 * i + b], ec[i]) << "block " << b << " ec " << i;
  }
}

TEST(QrLayout, LeavesExactlyTheCodewordsAndRemainderBitsForData) {
  for (int version = 1; version <= MAX_VERSION; ++version) {
    const Layout layout = function_patterns(version);
    int free_modules = 0;
    for (int row = 0; row < layout.reserved.size(); ++row) {
      for (int col = 0; col < layout.reserved.size(); ++col) free_modules += layout.reserved.dark(row, col) ? 0 : 1;
    }
    // Versions 2 to 6 have 7 modules more than their codewords fill; version 2 has 44 * 8 + 7 =
    // 359 free.
    const int remainder_bits = version >= 2 && version <= 6 ? 7 : 0;
    EXPECT_EQ(free_modules, TOTAL_CODEWORDS[version - 1] * 8 + remainder_bits) << "version " << version;
  }
}

// Where one codeword of a version 1 symbol lands, most significant bit first (row, column).
struct Landing {
  int codeword;
  std::array<std::pair<int, int>, 8> modules;
};

TEST(QrPlacement, CodewordsLandInTheStandardsZigzag) {
  // Placement climbs columns 20 and 19 from the bottom, right column first. Their twelve free rows
  // hold codewords 0 to 2, so codeword 3 starts at row 9 of the next pair and runs down.
  const Landing landings[] = {
      {0, {{{20, 20}, {20, 19}, {19, 20}, {19, 19}, {18, 20}, {18, 19}, {17, 20}, {17, 19}}}},
      {3, {{{9, 18}, {9, 17}, {10, 18}, {10, 17}, {11, 18}, {11, 17}, {12, 18}, {12, 17}}}},  // turned down
      {15, {{{8, 12}, {8, 11}, {7, 12}, {7, 11}, {5, 12}, {5, 11}, {4, 12}, {4, 11}}}},       // over the timing row
      {22, {{{12, 8}, {12, 7}, {11, 8}, {11, 7}, {10, 8}, {10, 7}, {9, 8}, {9, 7}}}},
      {23, {{{9, 5}, {9, 4}, {10, 5}, {10, 4}, {11, 5}, {11, 4}, {12, 5}, {12, 4}}}},  // past the timing column
      {25, {{{9, 1}, {9, 0}, {10, 1}, {10, 0}, {11, 1}, {11, 0}, {12, 1}, {12, 0}}}},
  };
  for (const Landing& landing : landings) {
    for (int bit = 0; bit < 8; ++bit) {
      // Lights one bit of an otherwise zero sequence, so that exactly one module may differ from
      // the blank layout.
      Bytes sequence(26, 0);
      sequence[landing.codeword] = static_cast<std::uint8_t>(0x80 >> bit);
      Layout layout = function_patterns(1);
      const Layout blank = layout;
      place_codewords(layout, sequence);
      std::vector<std::pair<int, int>> lit;
      for (int row = 0; row < 21; ++row) {
        for (int col = 0; col < 21; ++col) {
          if (layout.modules.dark(row, col) != blank.modules.dark(row, col)) lit.emplace_back(row, col);
        }
      }
      EXPECT_EQ(lit, (std::vector<std::pair<int, int>>{landing.modules[bit]}))
          << "codeword " << landing.codeword << " bit " << bit;
    }
  }
}

TEST(QrMasks, MatchTheStandardsPatternsInTheTopLeftCorner) {
  // Rows 0 to 5, columns 0 to 5; "1" where the module is inverted.
  const std::array<std::array<const char*, 6>, 8> patterns = {{
      {"101010", "010101", "101010", "010101", "101010", "010101"},
      {"111111", "000000", "111111", "000000", "111111", "000000"},
      {"100100", "100100", "100100", "100100", "100100", "100100"},
      {"100100", "001001", "010010", "100100", "001001", "010010"},
      {"111000", "111000", "000111", "000111", "111000", "111000"},
      {"111111", "100000", "100100", "101010", "100100", "100000"},
      {"111111", "111000", "110110", "101010", "101101", "100011"},
      {"101010", "000111", "100011", "010101", "111000", "011100"},
  }};
  // Mask 1 inverts whole rows and mask 2 whole columns, so swapped row and column arguments would
  // fail here.
  for (int mask = 0; mask < 8; ++mask) {
    for (int row = 0; row < 6; ++row) {
      std::string drawn;
      for (int col = 0; col < 6; ++col) drawn += mask_holds(mask, row, col) ? '1' : '0';
      EXPECT_EQ(drawn, patterns[mask][row]) << "mask " << mask << " row " << row;
    }
  }
}

// A square matrix whose every row reads `row` ("1" dark).
Matrix striped(std::string_view row) {
  // The side is the length of the row, so 11 characters give an 11 x 11 matrix, smaller than a
  // real symbol.
  Matrix matrix(static_cast<int>(row.size()));
  for (int r = 0; r < matrix.size(); ++r) {
    for (int c = 0; c < matrix.size(); ++c) matrix.set(r, c, row[c] == '1');
  }
  return matrix;
}

Matrix transposed(const Matrix& matrix) {
  Matrix out(matrix.size());
  for (int r = 0; r < matrix.size(); ++r) {
    for (int c = 0; c < matrix.size(); ++c) out.set(c, r, matrix.dark(r, c));
  }
  return out;
}

// A run of five or more equal modules costs its length less 2, each 2 x 2 square of one colour 3,
// each finder-like pattern 40, and the balance 10 for every full five percent away from half dark.
// Five dark columns of eleven count as 45 percent, hence the 10; 33 percent is 17 away, three full
// steps, hence the 30.
TEST(QrPenalty, ScoresRunsPatternsSquaresAndBalance) {
  Matrix checkerboard(21);
  for (int r = 0; r < 21; ++r) {
    for (int c = 0; c < 21; ++c) checkerboard.set(r, c, (r + c) % 2 == 0);
  }
  const struct {
    const char* name;
    Matrix matrix;
    int expected;
  } cases[] = {
      // 42 runs of 21 (19 each), 400 squares, 0 % dark.
      {"light", Matrix(21), 42 * 19 + 400 * 3 + 100},
      {"checkerboard", checkerboard, 0},
      // Rows: the pattern once each. Columns: one run of 11 each. 50 squares. 45 % dark.
      {"finder-like rows", striped("10111010000"), 11 * 40 + 11 * 9 + 50 * 3 + 10},
      {"finder-like columns", transposed(striped("10111010000")), 11 * 40 + 11 * 9 + 50 * 3 + 10},
      {"reversed rows", striped("00001011101"), 11 * 40 + 11 * 9 + 50 * 3 + 10},
      // Both patterns, overlapping each other, count once each. 112 squares, 33 % dark.
      {"both patterns", striped("000010111010000"), 15 * 80 + 15 * 13 + 112 * 3 + 30},
      // Runs of five and six in each row: 3 and 4; columns of 11: 9 each; 9 x 10 squares.
      {"runs", striped("11111000000"), 11 * (3 + 4) + 11 * 9 + 90 * 3 + 10},
  };
  for (const auto& c : cases) EXPECT_EQ(penalty(c.matrix), c.expected) << c.name;
}

TEST(QrMaskChoice, LowestPenaltyWinsAndTheLowerMaskOnATie) {
  for (const char* text : {"hello", "tie-576", "otpauth://totp/Corvale%3Aowner?secret=ABC&issuer=Corvale"}) {
    const Unmasked symbol = prepare(text, Level::M);
    std::array<int, 8> scores{};
    for (int mask = 0; mask < 8; ++mask) scores[mask] = penalty(masked(symbol.layout, Level::M, mask));
    // min_element returns the first of equal scores, which gives the lower mask on a tie.
    const int expected = static_cast<int>(std::min_element(scores.begin(), scores.end()) - scores.begin());
    const Matrix drawn = encode(text, "M");
    EXPECT_EQ(drawn, masked(symbol.layout, Level::M, expected)) << text;
    EXPECT_EQ(testing::read(drawn).mask, expected) << text;
  }
  // This text scores 365 under masks 2 and 6 and more under every other.
  const Unmasked tie = prepare("tie-576", Level::M);
  // Makes sure the text really ties; without equal scores the next check would say nothing about
  // ties.
  ASSERT_EQ(penalty(masked(tie.layout, Level::M, 2)), penalty(masked(tie.layout, Level::M, 6)));
  EXPECT_EQ(testing::read(encode("tie-576", "M")).mask, 2);
}

}  // namespace
}  // namespace corvale::qr::detail
