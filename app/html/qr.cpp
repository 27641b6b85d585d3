/*
 * Turns text into a QR symbol and a symbol into SVG markup. The text form of as_svg goes through
 * encode, which parses the level and has prepare choose the version, build the codewords and place
 * them once, unmasked. Each of the eight masks is then applied to its own copy of that layout and
 * scored, so no trial sees another's changes. An unknown level, an oversized text or a negative
 * quiet zone throws QrError before any SVG is written.
 */
#include "app/html/qr.h"

#include <fmt/format.h>

#include "app/html/qr_parts.h"

namespace corvale::qr {

// The bound protects the fixed array: rows lie MAX_SIZE apart whatever the size, so a larger
// matrix would index past its end.
Matrix::Matrix(int size) : size_(size) {
  if (size < 1 || size > MAX_SIZE) {
    throw QrError(fmt::format("a QR matrix is 1 to {} modules square, not {}", MAX_SIZE, size));
  }
}

namespace detail {

Unmasked prepare(std::string_view text, Level level) {
  const std::optional<int> version = version_for(text.size(), level);
  if (!version) {
    throw QrError(fmt::format("{} bytes does not fit in a version {} QR at level {}", text.size(), MAX_VERSION,
                              level_name(level)));
  }
  const Codewords data = data_codewords(text, *version, level);
  const Codewords sequence = interleave(data.view(), *version, level);
  Unmasked symbol{*version, function_patterns(*version)};
  place_codewords(symbol.layout, sequence.view());
  return symbol;
}

}  // namespace detail

Matrix encode(std::string_view text, std::string_view level) {
  const std::optional<detail::Level> parsed = detail::parse_level(level);
  if (!parsed) throw QrError(fmt::format("unknown error correction level '{}'", level));
  const detail::Unmasked symbol = detail::prepare(text, *parsed);
  Matrix best = detail::masked(symbol.layout, *parsed, 0);
  int best_score = detail::penalty(best);
  for (int mask = 1; mask < 8; ++mask) {
    Matrix candidate = detail::masked(symbol.layout, *parsed, mask);
    const int score = detail::penalty(candidate);
    if (score < best_score) {  // strictly lower: on a tie the lower mask stays
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

std::string as_svg(std::string_view text, std::string_view level, int quiet, std::string_view dark,
                   std::string_view light) {
  return as_svg(encode(text, level), quiet, dark, light);
}

std::string as_svg(const Matrix& matrix, int quiet, std::string_view dark, std::string_view light) {
  if (quiet < 0) throw QrError(fmt::format("the quiet zone cannot be {} modules", quiet));
  // One module is one SVG unit: a 21-module symbol with a quiet zone of 4 gives a side of 29.
  const int side = matrix.size() + 2 * quiet;
  std::string out = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {0} {0}" shape-rendering="crispEdges" role="img" )"
      R"(aria-label="Scan this with your authenticator app"><rect width="{0}" height="{0}" fill="{1}"/>)"
      R"(<path fill="{2}" d=")",
      side, light, dark);
  // About one dark run per four modules, some fifteen characters each: reserving that
  // keeps the appends from regrowing the text.
  out.reserve(out.size() + static_cast<std::size_t>(matrix.size()) * matrix.size() * 4 + 16);
  auto sink = std::back_inserter(out);
  for (int row = 0; row < matrix.size(); ++row) {
    for (int col = 0; col < matrix.size();) {
      if (!matrix.dark(row, col)) {
        ++col;
        continue;
      }
      int end = col;
      while (end < matrix.size() && matrix.dark(row, end)) ++end;
      // A dark run over columns 2 to 4 of row 0, with quiet 4, becomes "M6 4h3v1h-3z": three
      // right, one down, three back, close.
      fmt::format_to(sink, "M{} {}h{}v1h-{}z", col + quiet, row + quiet, end - col, end - col);
      col = end;
    }
  }
  out += R"("/></svg>)";
  return out;
}

}  // namespace corvale::qr
