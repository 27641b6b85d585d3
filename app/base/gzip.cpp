/*
 * Packs and unpacks gzip streams held wholly in memory. Both directions run zlib in a loop that
 * hands over input in pieces and grows one output string, using `total_out` as the write position.
 * Compression throws when zlib fails, while decompression answers absent for damaged, truncated or
 * oversized input.
 */
#include "app/base/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "app/base/errors.h"

namespace corvale::gzip {
namespace {

constexpr int GZIP_WINDOW = 15 + 16;  // 15-bit window, gzip header and trailer
constexpr std::size_t STEP = 1 << 16;

}  // namespace

std::string compress(std::string_view bytes, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, GZIP_WINDOW, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Error("could not start a gzip stream");
  }
  std::string out;
  out.resize(deflateBound(&stream, static_cast<uLong>(std::min<std::size_t>(bytes.size(), ULONG_MAX))) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  // Bytes not yet handed to zlib; those handed over but not yet consumed are counted in
  // `avail_in`.
  std::size_t left = bytes.size();
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // Input and output are fed in pieces, as zlib counts them in 32 bits.
    if (stream.avail_in == 0 && left > 0) {
      stream.avail_in = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX / 2));
      left -= stream.avail_in;
    }
    if (out.size() - stream.total_out < STEP) out.resize(out.size() + STEP);
    // Worked out again on each pass, since the resize above may have moved the buffer.
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - stream.total_out, UINT_MAX / 2));
    // Z_FINISH starts once the last piece is handed over. `left` then stays 0, so later passes
    // keep asking to finish, as zlib requires.
    status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR means no progress was possible this time, not a broken stream, so the loop goes
    // round again.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      deflateEnd(&stream);
      throw Error("gzip compression failed");
    }
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::optional<std::string> decompress(std::string_view bytes, std::size_t max_bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, GZIP_WINDOW) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  std::size_t left = bytes.size();
  std::string out;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (stream.avail_in == 0) {
      if (left == 0) break;  // truncated
      stream.avail_in = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX / 2));
      left -= stream.avail_in;
    }
    // Doubling keeps the number of copies low: the buffer starts at 65536 bytes, then goes to
    // 131072 once less than STEP is free.
    if (out.size() - stream.total_out < STEP) out.resize(std::max(out.size() * 2, STEP));
    // One pass may write beyond the limit before this notices, so memory is bounded by the buffer
    // growth rather than by `max_bytes` exactly. The check after the loop catches a stream that
    // ends in that same pass.
    if (stream.total_out > max_bytes) break;
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - stream.total_out, UINT_MAX / 2));
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
  }
  std::size_t produced = stream.total_out;
  inflateEnd(&stream);
  if (status != Z_STREAM_END || produced > max_bytes) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace corvale::gzip
