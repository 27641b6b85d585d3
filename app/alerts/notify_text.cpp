// The notifier's texts and small checks: topics, header-safe titles, outage
// signs, the online check and the lead line of a late send.
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <stdexcept>

#include <openssl/rand.h>

#include "app/alerts/notify.h"
#include "app/base/ascii_text.h"
#include "app/base/base64.h"
#include "app/base/num_text.h"

namespace corvale::notify {
namespace {

// Fragments of resolver and socket error messages. They have to be in lower case, because
// is_outage() lowers only the text it searches.
constexpr std::array<std::string_view, 7> OUTAGE_SIGNS = {"temporary failure in name resolution",
                                                          "name or service not known",
                                                          "nodename nor servname provided",
                                                          "getaddrinfo failed",
                                                          "network is unreachable",
                                                          "no route to host",
                                                          "network is down"};

}  // namespace

// Anyone who knows an ntfy topic can read it, so the name comes from the secure generator, and a
// failure throws instead of giving a guessable one. Eight bytes become 16 hex digits: 0xA7 adds
// "a7".
std::string new_topic() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random source for a topic");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string topic = "corvale-";
  for (unsigned char b : bytes) {
    topic += HEX[b >> 4];
    topic += HEX[b & 15];
  }
  return topic;
}

std::string header_safe(std::string_view text) {
  std::string joined;
  bool space = false;
  for (char c : ascii_text::trim(text)) {
    if (ascii_text::is_space(c)) {
      space = true;
      continue;
    }
    // White space is held back until another character follows, so a run of it shrinks to one
    // space.
    if (space) joined += ' ';
    space = false;
    joined += c;
  }
  // The unsigned char matters: where char is signed, a byte of 0x80 or more would be negative and
  // pass as ASCII.
  const bool ascii = std::all_of(joined.begin(), joined.end(), [](unsigned char c) { return c < 0x80; });
  if (ascii) return joined;
  // An RFC 2047 encoded word keeps the header ASCII; the text is taken to be UTF-8 already.
  return "=?UTF-8?B?" + base64::encode(joined) + "?=";
}

bool is_outage(std::string_view detail) {
  const std::string text = ascii_text::lower(detail);
  return std::any_of(OUTAGE_SIGNS.begin(), OUTAGE_SIGNS.end(),
                     [&](std::string_view sign) { return text.find(sign) != std::string::npos; });
}

// Resolving the name is the whole test; nothing is connected. The call blocks until the resolver
// answers, and host should be a name, since a numeric address resolves without a network.
bool internet_is_up(std::string_view host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  const int rc = ::getaddrinfo(name.c_str(), "443", &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  return rc == 0;
}

std::string late_body(const std::string& body, double raised_at, double now) {
  const std::time_t raised = static_cast<std::time_t>(raised_at);
  std::tm local{};
  ::localtime_r(&raised, &local);
  char when[64] = {};
  std::strftime(when, sizeof when, "%I:%M %p on %b %d", &local);
  std::string stamp = when;
  if (stamp.front() == '0') stamp.erase(0, 1);
  // Whole minutes, rounded down but at least 1, which also covers a clock set back since the
  // alert: 150 seconds give 2, and 20 give 1.
  const auto minutes = std::max<long long>(1, static_cast<long long>((now - raised_at) / 60.0));
  std::string ago;
  if (minutes == 1) {
    ago = "a minute ago";
  } else if (minutes < 90) {
    ago = std::to_string(minutes) + " minutes ago";
  } else {
    // From 90 minutes on the text counts hours with one decimal: 90 gives "1.5", and 120 gives
    // "2.0", cut to "2".
    std::string hours = num_text::fixed(static_cast<double>(minutes) / 60.0, 1);
    if (hours.ends_with(".0")) hours.resize(hours.size() - 2);
    ago = "about " + hours + " hours ago";
  }
  return "This alert was raised at " + stamp + ", " + ago +
         ". It could not be sent then because this computer had no internet connection.\n\n" + body;
}

}  // namespace corvale::notify
