// The program's one SMTP client, over libcurl beside the HTTP client, so a mail goes out with the
// same CA bundle and the same wording of a failed lookup or connect. One call sends one message:
// implicit TLS, or a plain connection upgraded with STARTTLS when asked; the server's
// certificate is always checked when TLS is used. Throws SmtpError with the server's own refusal when it
// gave one. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.h"

namespace corvale::smtp_client {

class SmtpError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "smtp_error"; }
};

struct Mail {
  std::string host;
  int port = 587;
  bool implicit_tls = false;  // TLS from the first byte
  bool starttls = true;       // else: upgrade the plain connection, refusing a server that cannot
  std::string username;       // empty: no sign-in
  std::string password;
  std::string helo;  // the name announced in EHLO
  std::string from;
  std::vector<std::string> to;
  std::string message;  // the whole RFC 5322 text, lines ending CRLF
  double timeout = 10.0;
  std::string ca_file;  // PEM file of trusted roots; empty: the system's CA bundle
};

// Sends it; a host, address or EHLO name holding a line break is refused before connecting.
void send(const Mail& mail);

// The EHLO name: `configured` trimmed when not empty; else this machine's fully qualified name
// when it is a real one, else its host name under the domain of `from_addr` (the sender), else
// the bare host name ("corvale" when it has none). Never fails.
std::string helo_name(std::string_view configured, std::string_view from_addr);
// The same for given names (host name, fully qualified name; empty when unknown).
std::string helo_name(std::string_view configured, std::string_view from_addr, std::string_view host,
                      std::string_view fqdn);

}  // namespace corvale::smtp_client
