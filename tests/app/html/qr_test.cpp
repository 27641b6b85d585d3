/*
 * Checks finished symbols and their SVG from the outside. Texts go through encode, and the test
 * reader turns the matrix back into text, level, mask and version while checking the codes on its
 * way. Other tests look directly at the fixed patterns, the choice of version and the error
 * messages. For the SVG, the path is parsed back into a matrix and compared with the encoded one.
 */
#include "app/html/qr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>

#include "tests/app/html/qr_reader.h"
#include "tests/fakes/failure.h"

namespace corvale::qr {
namespace {

using corvale::testing::failure_text;

// In the column order of BYTE_CAPACITY, so one index picks both the letter and the capacity.
constexpr const char* LEVELS = "LMQH";

// The most bytes each version holds in byte mode, levels L M Q H, as the standard tabulates.
constexpr int BYTE_CAPACITY[MAX_VERSION][4] = {
    {17, 14, 11, 7},    {32, 26, 20, 14},   {53, 42, 32, 24},    {78, 62, 46, 34},    {106, 84, 60, 44},
    {134, 106, 74, 58}, {154, 122, 86, 64}, {192, 152, 108, 84}, {230, 180, 130, 98}, {271, 213, 151, 119},
};

// The inverse of size = 4 * version + 17: a side of 45 is version 7.
int version_of(const Matrix& matrix) { return (matrix.size() - 17) / 4; }

// Printable bytes that differ along the text, so the symbols are not all one pattern.
std::string text_of(int length) {
  // Steps of 37 modulo 90 visit 90 different characters from '!' to 'z' before repeating: '!',
  // 'F', 'k', '6' and so on.
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>('!' + (i * 37) % 90);
  return text;
}

TEST(QrEncode, EveryVersionAndLevelReadsBackAsTheText) {
  for (int version = 1; version <= MAX_VERSION; ++version) {
    for (int l = 0; l < 4; ++l) {
      const std::string level(1, LEVELS[l]);
      // Each text fills its symbol to the last byte, so these symbols have no pad codewords; the
      // short texts of the next test bring them in.
      const std::string text = text_of(BYTE_CAPACITY[version - 1][l]);
      const testing::Reading reading = testing::read(encode(text, level));
      EXPECT_EQ(reading.text, text) << version << level;
      EXPECT_EQ(reading.level, LEVELS[l]) << version << level;
      EXPECT_EQ(reading.version, version) << version << level;
    }
  }
}

TEST(QrEncode, ReadsBackShortAndNonAsciiTexts) {
  // One literal is split before its 'e', which would otherwise be read as a further digit of the
  // hex escape. The last text needs an explicit length, since it starts with a zero byte.
  const std::string texts[] = {
      "",
      "a",
      "hello",
      "otpauth://totp/Corvale%3Aowner?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI&issuer=Corvale&digits=6&period=30",
      "https://ntfy.sh/corvale-7f3a9c",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE5\xBA\xAD",
      std::string("\x00\xff", 2)};
  for (const std::string& text : texts) {
    for (const char* level : {"L", "M", "Q", "H"}) EXPECT_EQ(testing::read(encode(text, level)).text, text) << level;
  }
  EXPECT_EQ(testing::read(encode("hello")).level, 'M');
}

// At level M, 14 bytes give version 1 and 15 give version 2. Past version 10 there is nothing
// larger to move to, so one byte more must fail.
TEST(QrEncode, TakesTheSmallestVersionUpToEachCapacityEdge) {
  for (int version = 1; version <= MAX_VERSION; ++version) {
    for (int l = 0; l < 4; ++l) {
      const std::string level(1, LEVELS[l]);
      const int most = BYTE_CAPACITY[version - 1][l];
      EXPECT_EQ(version_of(encode(std::string(most, 'x'), level)), version) << most << level;
      if (version < MAX_VERSION) {
        EXPECT_EQ(version_of(encode(std::string(most + 1, 'x'), level)), version + 1) << most + 1 << level;
      } else {
        EXPECT_EQ(failure_text<QrError>([&] { encode(std::string(most + 1, 'x'), level); }),
                  std::to_string(most + 1) + " bytes does not fit in a version 10 QR at level " + level);
      }
    }
  }
}

TEST(QrEncode, CountsUtf8BytesAndRefusesWhatDoesNotFit) {
  // 61 two-byte characters are 122 bytes: version 7 at M, not the 61 characters' version 4.
  std::string umlauts;
  for (int i = 0; i < 61; ++i) umlauts += "\xC3\xBC";
  EXPECT_EQ(version_of(encode(umlauts, "M")), 7);
  EXPECT_EQ(failure_text<QrError>([] { encode(std::string(214, 'x'), "M"); }),
            "214 bytes does not fit in a version 10 QR at level M");
  EXPECT_EQ(failure_text<QrError>([] { as_svg(std::string(120, 'x'), "H"); }),
            "120 bytes does not fit in a version 10 QR at level H");
}

TEST(QrEncode, RefusesAnUnknownLevel) {
  // The level must be exactly one of the four capital letters: lower case, an empty string, a
  // doubled letter and a trailing space are refused too.
  for (const char* level : {"X", "m", "", "MM", "L "}) {
    EXPECT_EQ(failure_text<QrError>([&] { encode("hello", level); }),
              std::string("unknown error correction level '") + level + "'");
  }
  // Catching ValueError shows that callers may handle a QrError as one, while the kind still tells
  // it apart.
  try {
    encode("hello", "X");
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.kind(), "qr_error");
  }
}

// The 7x7 finder with its light separator, whose top-left module is (top, left).
void expect_finder(const Matrix& m, int top, int left) {
  // From -1 to 7 takes in the separator around the 7 x 7 modules; the parts of it outside the
  // symbol are skipped below.
  for (int dr = -1; dr <= 7; ++dr) {
    for (int dc = -1; dc <= 7; ++dc) {
      const int r = top + dr, c = left + dc;
      if (r < 0 || c < 0 || r >= m.size() || c >= m.size()) continue;
      // The distance from the centre in square rings: 0 and 1 are the dark 3 x 3 core, 2 is light,
      // 3 the dark frame and 4 the light separator.
      const int ring = std::max(std::abs(dr - 3), std::abs(dc - 3));
      EXPECT_EQ(m.dark(r, c), ring == 3 || ring <= 1)
          << "finder at " << top << "," << left << " module " << r << "," << c;
    }
  }
}

TEST(QrEncode, DrawsFindersTimingAlignmentAndTheDarkModule) {
  for (int version = 1; version <= MAX_VERSION; ++version) {
    const Matrix m = encode(text_of(BYTE_CAPACITY[version - 1][0]), "L");
    const int size = m.size();
    ASSERT_EQ(size, 4 * version + 17);
    expect_finder(m, 0, 0);
    expect_finder(m, 0, size - 7);
    expect_finder(m, size - 7, 0);
    // The timing lines run between the finders. Alignment patterns centred on row or column 6 have
    // even centres here, so they keep the same alternation.
    for (int k = 8; k <= size - 9; ++k) {
      EXPECT_EQ(m.dark(6, k), k % 2 == 0) << "timing row, version " << version;
      EXPECT_EQ(m.dark(k, 6), k % 2 == 0) << "timing column, version " << version;
    }
    EXPECT_TRUE(m.dark(size - 8, 8)) << "dark module, version " << version;
    const std::vector<int>& list = testing::ALIGNMENT_CENTRES[version - 1];
    for (int r : list) {
      for (int c : list) {
        // Three combinations of centres would lie on the finders and have no pattern, so version 7
        // with 6, 22 and 38 has 9 - 3 = 6. Version 1 has an empty list, so back() is not reached.
        if ((r == 6 && c == 6) || (r == 6 && c == list.back()) || (r == list.back() && c == 6)) continue;
        for (int dr = -2; dr <= 2; ++dr) {
          for (int dc = -2; dc <= 2; ++dc) {
            EXPECT_EQ(m.dark(r + dr, c + dc), std::max(std::abs(dr), std::abs(dc)) != 1)
                << "alignment " << r << "," << c << " version " << version;
          }
        }
      }
    }
  }
}

// The matrix an SVG path of "M<c> <r>h<n>v1h-<n>z" runs draws, checking each run is maximal.
Matrix from_path(const std::string& svg, int size, int quiet) {
  Matrix m(size);
  const std::regex run(R"(M(\d+) (\d+)h(\d+)v1h-(\d+)z)");
  const std::string d = svg.substr(svg.find(" d=\"") + 4);
  int last_row = -1, last_end = -1;
  auto it = std::sregex_iterator(d.begin(), d.end(), run);
  std::size_t consumed = 0;
  for (; it != std::sregex_iterator(); ++it) {
    // The iterator skips text that does not match, so each run must start where the one before
    // ended.
    EXPECT_EQ(static_cast<std::size_t>(it->position()), consumed) << "stray text in the path";
    consumed = it->position() + it->length();
    const int col = std::stoi((*it)[1]) - quiet, row = std::stoi((*it)[2]) - quiet, n = std::stoi((*it)[3]);
    EXPECT_EQ(n, std::stoi((*it)[4]));
    // last_end is the column just after the previous run, so an equal col would mean two touching
    // runs instead of one.
    EXPECT_TRUE(row > last_row || (row == last_row && col > last_end)) << "runs out of order or touching";
    for (int k = 0; k < n; ++k) m.set(row, col + k, true);
    last_row = row;
    last_end = col + n;
  }
  EXPECT_EQ(d.substr(consumed), "\"/></svg>");
  return m;
}

TEST(QrSvg, DrawsOneSquareAndOnePathOfDarkRuns) {
  // The quiet zone of 1 shifts each coordinate by one and widens the side from 3 to 5; the two
  // neighbours in the top row become one run of width 2.
  Matrix m(3);
  m.set(0, 0, true);
  m.set(0, 1, true);
  m.set(2, 0, true);
  m.set(2, 2, true);
  EXPECT_EQ(as_svg(m, 1, "#000", "white"),
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 5 5" shape-rendering="crispEdges" role="img" )"
            R"(aria-label="Scan this with your authenticator app"><rect width="5" height="5" fill="white"/>)"
            R"(<path fill="#000" d="M1 1h2v1h-2zM1 3h1v1h-1zM3 3h1v1h-1z"/></svg>)");
  // A matrix without dark modules still gets a path, with empty data, and the default colours
  // apply.
  EXPECT_EQ(as_svg(Matrix(2), 0), R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 2" )"
                                  R"(shape-rendering="crispEdges" role="img" aria-label="Scan this with your )"
                                  R"(authenticator app"><rect width="2" height="2" fill="#fff"/>)"
                                  R"(<path fill="#111" d=""/></svg>)");
}

TEST(QrSvg, PathRedrawsTheEncodedSymbolInsideTheQuietZone) {
  const std::string uri = "otpauth://totp/Corvale%3Aowner?secret=JBFHX9CSUMMI2IFV&issuer=Corvale&digits=6&period=30";
  for (int quiet : {0, 4}) {
    const Matrix symbol = encode(uri, "M");
    const std::string svg = as_svg(uri, "M", quiet);
    const int side = symbol.size() + 2 * quiet;
    EXPECT_NE(svg.find("viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) + "\""), std::string::npos);
    EXPECT_EQ(from_path(svg, symbol.size(), quiet), symbol) << "quiet " << quiet;
    // The top row opens with the finder's seven dark modules at the quiet zone's edge.
    EXPECT_NE(svg.find("d=\"M" + std::to_string(quiet) + " " + std::to_string(quiet) + "h7v1h-7z"), std::string::npos);
    EXPECT_EQ(svg, as_svg(uri, "M", quiet)) << "the same text gives the same SVG";
  }
  EXPECT_EQ(failure_text<QrError>([] { as_svg("hello", "M", -1); }), "the quiet zone cannot be -1 modules");
}

}  // namespace
}  // namespace corvale::qr
