/*
 * Builds a valid PNG in memory and serves it from two image routes, beside a catalogue route that
 * answers JSON. Handlers and setters share one mutex, and each reply is made from the state at
 * that moment, so a change made by a setter shows from the next request on.
 */
#include "tests/fakes/fake_imagery.h"

#include <zlib.h>

#include <cstdint>

#include "app/outside/aerial_imagery.h"

namespace corvale::testing {
namespace {

// Most significant byte first, as PNG stores integers: 64 becomes 00 00 00 40.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts the data alone, while the CRC covers type and data, so the empty IEND still
// carries a CRC.
void chunk(std::string& out, std::string_view type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string make_png(int width, int height) {
  std::string raw;
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (int x = 0; x < width * 3; ++x) {
      seed = seed * 1103515245u + 12345u;
      // x counts channel bytes, so x % 3 == 1 is green: 120 to 183 there, 60 to 123 in red and
      // blue. The six noisy bits keep the rows from compressing to almost nothing.
      raw += static_cast<char>(60 + ((seed >> 16) & 0x3F) + (x % 3 == 1 ? 60 : 0));
    }
  }
  // size goes in as the worst-case capacity and comes back as the bytes written, hence the resize.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  // The explicit 5 keeps the zero bytes, at which a plain literal would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

FakeImagery::FakeImagery() : image_(make_png(64, 64)) {
  auto image = [this](const HttpRequest&) { return image_reply(); };
  server_.route("GET", std::string(aerial::EXPORT_PATH), image);
  server_.route("GET", std::string(aerial::STATIC_MAP_PATH), image);
  server_.route("GET", std::string(aerial::CATALOGUE_PATH), [this](const HttpRequest&) {
    std::lock_guard lock(mutex_);
    return HttpReply::json(catalogue_);
  });
}

HttpReply FakeImagery::image_reply() const {
  std::lock_guard lock(mutex_);
  if (html_) {
    // The padding lifts the page over 1000 bytes, so its size alone does not give it away.
    HttpReply reply =
        HttpReply::text("<html><body>Service unavailable, try later</body></html>" + std::string(2000, ' '));
    reply.content_type = "text/html";
    return reply;
  }
  HttpReply reply = HttpReply::text(image_);
  reply.content_type = "image/png";
  return reply;
}

void FakeImagery::answer_html(bool on) {
  std::lock_guard lock(mutex_);
  html_ = on;
}

void FakeImagery::set_image(std::string bytes) {
  std::lock_guard lock(mutex_);
  image_ = std::move(bytes);
}

std::string FakeImagery::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

void FakeImagery::set_catalogue(Json answer) {
  std::lock_guard lock(mutex_);
  catalogue_ = std::move(answer);
}

// Catalogue queries are left out of the sum.
std::size_t FakeImagery::image_requests() const {
  return server_.count("GET", aerial::EXPORT_PATH) + server_.count("GET", aerial::STATIC_MAP_PATH);
}

}  // namespace corvale::testing
