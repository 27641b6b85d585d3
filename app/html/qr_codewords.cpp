// From text to the final codeword sequence: the capacity tables, the byte-mode bit stream,
// Reed-Solomon error correction in GF(256) and the block interleaving.
#include <algorithm>

#include "app/html/qr_parts.h"

namespace corvale::qr::detail {
namespace {

// The order must match both the Level enum and the columns of BLOCK_TABLE, because parse_level
// casts an index here straight to a Level.
constexpr std::array<std::string_view, 4> LEVEL_NAMES = {"L", "M", "Q", "H"};

// Error-correction codewords per block and the two group sizes, per version, levels L M Q H.
constexpr Blocks BLOCK_TABLE[MAX_VERSION][4] = {
    {{7, 1, 0}, {10, 1, 0}, {13, 1, 0}, {17, 1, 0}},   // 1
    {{10, 1, 0}, {16, 1, 0}, {22, 1, 0}, {28, 1, 0}},  // 2
    {{15, 1, 0}, {26, 1, 0}, {18, 2, 0}, {22, 2, 0}},  // 3
    {{20, 1, 0}, {18, 2, 0}, {26, 2, 0}, {16, 4, 0}},  // 4
    {{26, 1, 0}, {24, 2, 0}, {18, 2, 2}, {22, 2, 2}},  // 5
    {{18, 2, 0}, {16, 4, 0}, {24, 4, 0}, {28, 4, 0}},  // 6
    {{20, 2, 0}, {18, 4, 0}, {18, 2, 4}, {26, 4, 1}},  // 7
    {{24, 2, 0}, {22, 2, 2}, {22, 4, 2}, {26, 4, 2}},  // 8
    {{30, 2, 0}, {22, 3, 2}, {20, 4, 4}, {24, 4, 4}},  // 9
    {{18, 2, 2}, {26, 4, 1}, {24, 6, 2}, {28, 6, 2}},  // 10
};

constexpr std::uint8_t MODE_BYTE = 0b0100;
constexpr std::array<std::uint8_t, 2> PAD_CODEWORDS = {236, 17};

// GF(256) with the primitive polynomial 0x11D; exp is doubled so that a product's
// logarithm sum needs no modulo.
struct Galois {
  // Two logarithms sum to at most 254 + 254 = 508, which stays inside these 512 entries.
  std::array<std::uint8_t, 512> exp{};
  std::array<std::uint8_t, 256> log{};
};

constexpr Galois make_galois() {
  Galois field;
  unsigned value = 1;
  // The powers of 2 run through all 255 nonzero values before repeating, so every logarithm is
  // filled in except log[0], which keeps its default 0.
  for (int i = 0; i < 255; ++i) {
    field.exp[i] = static_cast<std::uint8_t>(value);
    field.log[value] = static_cast<std::uint8_t>(i);
    value <<= 1;
    // Brings an overflowing value back to eight bits: 0x80 doubles to 0x100, and 0x100 ^ 0x11D is
    // 0x1D.
    if (value & 0x100) value ^= 0x11D;
  }
  for (int i = 255; i < 512; ++i) field.exp[i] = field.exp[i - 255];
  return field;
}

constexpr Galois GF = make_galois();

std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
  // Zero has no logarithm. Without this test the default log[0] = 0 would make 0 * b come out as
  // b.
  if (a == 0 || b == 0) return 0;
  return GF.exp[GF.log[a] + GF.log[b]];
}

// Appends bits most significant first into fixed storage.
class BitWriter {
 public:
  explicit BitWriter(Codewords& out) : out_(out) {}
  void put(unsigned value, int width) {
    for (int k = width - 1; k >= 0; --k) {
      // Only sets bits, so the storage must start zeroed. Bit 10, for instance, lands in byte 1
      // under the mask 0x80 >> 2 = 0x20. There is no check for room; the caller must have picked a
      // version that holds the text.
      if ((value >> k) & 1U) out_.bytes[bits_ >> 3] |= static_cast<std::uint8_t>(0x80U >> (bits_ & 7));
      ++bits_;
    }
  }
  int bits() const { return bits_; }

 private:
  Codewords& out_;
  int bits_ = 0;
};

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  for (std::size_t i = 0; i < LEVEL_NAMES.size(); ++i) {
    if (text == LEVEL_NAMES[i]) return static_cast<Level>(i);
  }
  return std::nullopt;
}

std::string_view level_name(Level level) { return LEVEL_NAMES[static_cast<std::size_t>(level)]; }

Blocks blocks(int version, Level level) { return BLOCK_TABLE[version - 1][static_cast<int>(level)]; }

// Version 5 at level Q has 134 codewords in four blocks with 18 for correction each, leaving 134 -
// 72 = 62 for data.
int data_capacity(int version, Level level) {
  const Blocks layout = blocks(version, level);
  return TOTAL_CODEWORDS[version - 1] - layout.ec_per_block * layout.count();
}

// Eight bits are enough below version 10: the largest capacity there, version 9 at L, is 292 - 60
// = 232 codewords, so the byte count stays under 256.
int count_bits(int version) { return version < 10 ? 8 : 16; }

std::optional<int> version_for(std::size_t bytes, Level level) {
  for (int version = 1; version <= MAX_VERSION; ++version) {
    // The terminator is not counted. At level M version 1 offers 16 codewords, 128 bits: 14 bytes
    // need 4 + 8 + 112 = 124 and fit, while 15 need 132 and move on to version 2.
    const std::size_t needed = 4 + count_bits(version) + 8 * bytes;
    if (needed <= static_cast<std::size_t>(data_capacity(version, level)) * 8) return version;
  }
  return std::nullopt;
}

Codewords data_codewords(std::string_view text, int version, Level level) {
  Codewords out;
  out.count = data_capacity(version, level);
  BitWriter writer(out);
  writer.put(MODE_BYTE, 4);
  writer.put(static_cast<unsigned>(text.size()), count_bits(version));
  for (unsigned char byte : text) writer.put(byte, 8);
  // The terminator and the zero bits up to a whole byte are already zero in `out`.
  const int used = (std::min(writer.bits() + 4, out.count * 8) + 7) / 8;
  // Pads alternate from the first unused byte. Five bytes in version 1 at M use 4 + 8 + 40 bits
  // plus the terminator, 56 in all, so 7 codewords are taken and 9 pads fill the 16.
  for (int i = used; i < out.count; ++i) out.bytes[i] = PAD_CODEWORDS[(i - used) % 2];
  return out;
}

void reed_solomon(std::span<const std::uint8_t> data, std::span<std::uint8_t> ec) {
  const std::size_t degree = ec.size();
  // The generator's coefficients below its leading 1, highest power first.
  std::array<std::uint8_t, MAX_EC_PER_BLOCK> generator{};
  // Starts from the constant polynomial 1 in the last slot; each pass of the loop below multiplies
  // it by (x + root). For two codewords the slots go from {0, 1} to {1, 1} and then {3, 2}, which
  // is x^2 + 3x + 2 with the leading 1 left implied. Walking j upwards matters, since slot j needs
  // the old value of slot j + 1.
  generator[degree - 1] = 1;
  std::uint8_t root = 1;
  for (std::size_t i = 0; i < degree; ++i) {
    for (std::size_t j = 0; j < degree; ++j) {
      generator[j] = gf_multiply(generator[j], root);
      if (j + 1 < degree) generator[j] ^= generator[j + 1];
    }
    root = gf_multiply(root, 2);
  }
  std::fill(ec.begin(), ec.end(), 0);
  // Polynomial long division done as a shift register: `ec` holds the running remainder, its first
  // byte combined with the next data byte says how many times the generator is subtracted, and
  // what is left after the last byte is the correction.
  for (std::uint8_t byte : data) {
    const std::uint8_t factor = byte ^ ec[0];
    std::copy(ec.begin() + 1, ec.end(), ec.begin());
    ec[degree - 1] = 0;
    for (std::size_t j = 0; j < degree; ++j) ec[j] ^= gf_multiply(generator[j], factor);
  }
}

Codewords interleave(std::span<const std::uint8_t> data, int version, Level level) {
  const Blocks layout = blocks(version, level);
  const int count = layout.count();
  const int short_length = static_cast<int>(data.size()) / count;
  std::array<int, MAX_BLOCKS + 1> start{};
  std::array<std::array<std::uint8_t, MAX_EC_PER_BLOCK>, MAX_BLOCKS> ec{};
  for (int b = 0; b < count; ++b) {
    // The longer blocks come last and take one codeword more. For version 5 at Q, 62 codewords
    // over 4 blocks give a short length of 15 and the starts 0, 15, 30, 46, 62.
    start[b + 1] = start[b] + short_length + (b >= layout.group1 ? 1 : 0);
    reed_solomon(data.subspan(start[b], start[b + 1] - start[b]),
                 std::span<std::uint8_t>(ec[b].data(), layout.ec_per_block));
  }
  Codewords out;
  for (int i = 0; i <= short_length; ++i) {
    for (int b = 0; b < count; ++b) {
      // The outer loop runs one step past the short length for the sake of the longer blocks; this
      // test makes the short ones sit that last round out.
      if (start[b] + i < start[b + 1]) out.bytes[out.count++] = data[start[b] + i];
    }
  }
  // Correction has the same length in every block, so this pass needs no length test.
  for (int i = 0; i < layout.ec_per_block; ++i) {
    for (int b = 0; b < count; ++b) out.bytes[out.count++] = ec[b][i];
  }
  return out;
}

}  // namespace corvale::qr::detail
