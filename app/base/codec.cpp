/*
 * Turns robot payloads into JSON and back over zlib. Decoding tries inflation first and falls back
 * to parsing the bytes as they came, so an absent result from the inflater or a ValueError from
 * the first parse is a normal turn, not a failure. Compression runs the other way: compact JSON
 * text, then one zlib stream.
 */
#include "app/base/codec.h"

#include <zlib.h>

#include "app/base/errors.h"
#include "app/base/json_text.h"

namespace corvale::codec {

std::optional<std::string> inflate(std::string_view bytes, std::size_t max_bytes) {
  if (bytes.empty()) return std::nullopt;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = ::inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    std::size_t produced = sizeof chunk - stream.avail_out;
    // Checked before the append, so `out` never grows past the limit; a stream of exactly
    // `max_bytes` passes.
    if (out.size() + produced > max_bytes) {
      status = Z_MEM_ERROR;
      break;
    }
    out.append(chunk, produced);
    if (status == Z_OK && stream.avail_in == 0 && produced == 0) {
      status = Z_BUF_ERROR;  // input ended before the stream did
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::string deflate(std::string_view bytes, int level) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  // `size` goes in as the room available and comes back as the bytes written, which the resize
  // below trims to.
  int status = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                         static_cast<uLong>(bytes.size()), level);
  if (status != Z_OK) throw Error("zlib compression failed (" + std::to_string(status) + ")");
  out.resize(size);
  return out;
}

Json decode(std::string_view payload) {
  if (auto inflated = inflate(payload)) {
    try {
      return json_text::parse(*inflated);
    } catch (const ValueError&) {
      // Inflated to something that is not UTF-8 JSON we take: try the bytes as they came.
    }
  }
  // When both attempts fail, the reported parser message is the one for the raw bytes.
  try {
    return json_text::parse(payload);
  } catch (const ValueError& e) {
    throw ValueError(std::string("payload is neither zlib nor plaintext JSON: ") + e.what());
  }
}

std::string compress(const Json& object) { return deflate(json_text::compact(object)); }

}  // namespace corvale::codec
