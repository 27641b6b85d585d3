/*
 * Sorts a connection error into a known kind by searching its text for telltale phrases, then
 * gives the word for who is at fault or the sentence for the owner. Both answers come from the
 * same row, so they cannot contradict each other. An error that matches no row gets the unknown
 * pair.
 */
#include "app/robot/reaching.h"

#include <string>

#include "app/base/ascii_text.h"

namespace corvale::reaching {

// Row order is part of the logic: the general time-out phrases come last, so "mqtt connection
// failed: timed out" is explained by the third row. New phrases must be lower case, or they can
// never match.
const std::array<Sign, 5> SIGNS = {{
    {{"invalid username or password", "authenticationerror", "unauthorized", "401", "wrong password"},
     "yours",
     "Yarbo did not accept that email and password. Check them in the Yarbo app, then enter them here again."},
    {{"server unavailable", "not authorized", "connection refused", "broker unavailable"},
     "yarbo",
     "Yarbo's service is not accepting connections at the moment. Your sign-in is fine and nothing on your computer "
     "is wrong. The Yarbo app usually cannot reach your robot either while this is happening. Corvale keeps trying "
     "on its own, so there is nothing to do but wait for Yarbo."},
    {{"unexpected_eof", "eof occurred in violation", "connection reset by peer", "connection aborted", "broken pipe",
      "bad length", "sslerror", "sslzeroreturnerror", "mqtt connection failed"},
     "yarbo",
     "Corvale could not reach Yarbo's service: the connection was refused before it finished opening. This is at "
     "Yarbo's end, not your sign-in and not your computer. The Yarbo app is usually affected at the same time. "
     "Corvale keeps trying on its own."},
    {{"temporary failure in name resolution", "name or service not known", "nodename nor servname",
      "getaddrinfo failed", "network is unreachable", "no route to host", "network is down"},
     "here",
     "This computer cannot reach the internet at the moment, so it cannot reach Yarbo either. Check its network "
     "connection and Corvale will pick up again on its own."},
    {{"timed out", "timeout"},
     "yarbo",
     "Yarbo's service did not answer in time. This is at Yarbo's end. Corvale keeps trying on its own."},
}};

namespace {

// The pointer refers to the constant table, so it stays valid after the call. Empty text matches
// nothing, as no phrase is empty.
const Sign* matching_sign(std::string_view error_text) {
  const std::string text = ascii_text::lower(error_text);
  for (const Sign& sign : SIGNS) {
    for (std::string_view part : sign.substrings) {
      if (text.find(part) != std::string::npos) return &sign;
    }
  }
  return nullptr;
}

}  // namespace

std::string_view blame(std::string_view error_text) {
  const Sign* sign = matching_sign(error_text);
  return sign ? sign->blame : UNKNOWN_BLAME;
}

// The returned view points at constant text, not into the exception, so it may outlive the error.
std::string_view blame(const std::exception& error) { return blame(error.what()); }

std::string_view explain(std::string_view error_text) {
  const Sign* sign = matching_sign(error_text);
  // A new row needs both its blame and its sentence filled in, as the fallback applies only when
  // no row matches.
  return sign ? sign->sentence : UNKNOWN;
}

std::string_view explain(const std::exception& error) { return explain(error.what()); }

}  // namespace corvale::reaching
