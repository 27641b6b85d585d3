/*
 * Turns an alert into a complete MIME mail and hands it to the configured sender function,
 * reporting the outcome as a Delivery. The send first builds the message, with a plain text part
 * and, when the shell can render it, an HTML part, then fills in the connection settings and calls
 * the sender. Failure travels as an exception from the building or the sending step; it is caught
 * in one place, where the error text is matched against known causes to give the owner advice.
 */
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <ctime>

#include <openssl/rand.h>

#include "app/alerts/email_shell.h"
#include "app/alerts/notify_channels.h"
#include "app/base/ascii_text.h"
#include "app/base/base64.h"
#include "app/base/log.h"

namespace corvale::notify {
namespace {

// Shown in the advice only; nothing is ever sent to them.
constexpr std::string_view APP_PASSWORD_PAGE = "https://myaccount.google.com/apppasswords";
constexpr std::string_view GMAIL_SMTP = "smtp.gmail.com";
constexpr std::string_view OUTLOOK_SMTP = "smtp.office365.com";

// The fallback is worded to fit the "Sent by Corvale on ..." line of the text part.
std::string node_name() {
  utsname name{};
  if (::uname(&name) != 0) return "this computer";
  return name.nodename;
}

// Gives two digits per byte, high half first: 0xA7 becomes "a7", and 12 bytes make 24 digits. When
// no random bytes can be had it throws, which ends the build and becomes a failed Delivery in
// send().
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no secure random source for a message id");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

std::string date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64] = {};
  // %z writes the numeric offset that belongs to the local time, so the reader can place it in any
  // zone. The result takes about 31 characters of the 64.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

// Line ends as mail wants them, and the bytes as base64 in lines of 76.
std::string base64_part(const std::string& text) {
  std::string crlf;
  for (char c : text) {
    // Existing carriage returns are dropped and one is added before each line feed, so "\n" and
    // "\r\n" both come out as "\r\n" and none is doubled.
    if (c == '\n') crlf += '\r';
    if (c != '\r') crlf += c;
  }
  const std::string encoded = base64::encode(crlf);
  std::string out;
  // 200 encoded characters give lines of 76, 76 and 48. Each line, the last included, ends in a
  // line break, which build() relies on to start its boundary lines.
  for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
  return out;
}

// The sender is kept beside the message so that the envelope and the From header carry the same
// address.
struct Built {
  std::string sender;
  std::string message;
};

// Needs settings that passed configured(): the last choice for the sender is to_address, which is
// then not empty.
Built build(const EmailSettings& settings, const std::string& title, const std::string& body,
            const std::string& severity) {
  std::string sender = !settings.from_address.empty() ? settings.from_address
                       : !settings.username.empty()   ? settings.username
                                                      : settings.to_address;
  // A line of two hyphens and a space marks the start of a signature in mail, so the trailing
  // space must stay.
  const std::string text =
      title + "\n\n" + body + "\n\n" + std::string(EMAIL_WHY) + "\n\n-- \nSent by Corvale on " + node_name() + "\n";
  std::string html;
  try {
    html = email_shell::alert_html(title, body, severity, EMAIL_WHY);
  } catch (const std::exception& e) {
    // html stays empty here, which selects the text-only form below, so a rendering error does not
    // cost the owner the alert.
    log::named<"notify">()->debug("alert mail goes as text only: {}", e.what());
  }
  const auto at = sender.rfind('@');
  std::string domain =
      at == std::string::npos ? "" : std::string(ascii_text::trim(std::string_view(sender).substr(at + 1)));
  if (domain.empty()) domain = "localhost";

  std::string message;
  message += "Date: " + date_now() + "\r\n";
  message += "From: " + sender + "\r\n";
  message += "To: " + settings.to_address + "\r\n";
  // header_safe turns a line break in the title into a space, so the title cannot spill into a
  // header line of its own.
  message += "Subject: " + header_safe("Corvale: " + title) + "\r\n";
  message += "Message-ID: <" + random_hex(12) + "@" + domain + ">\r\n";
  message += "Auto-Submitted: auto-generated\r\n";
  message += "MIME-Version: 1.0\r\n";
  if (html.empty()) {
    message += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    message += base64_part(text);
    return {sender, message};
  }
  const std::string boundary = "corvale-" + random_hex(12);
  // In multipart/alternative the preferred form comes last, so the text part has to stay ahead of
  // the HTML part.
  message += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
  message +=
      "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  message += base64_part(text);
  message +=
      "--" + boundary + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  message += base64_part(html);
  // The two closing hyphens mark the end of the last part.
  message += "--" + boundary + "--\r\n";
  return {sender, message};
}

}  // namespace

// The search runs on a lower-cased copy, so the needles in the table must be lower case too.
std::string smtp_advice(const std::string& error) {
  const std::string lower = ascii_text::lower(error);
  const std::string page(APP_PASSWORD_PAGE);
  const std::array<std::pair<std::string_view, std::string>, 7> table = {{
      {"application-specific password",
       "Gmail will not accept your normal password. Create a 16-character App Password at " + page +
           " \u2014 2-Step Verification has to be on for that page to exist \u2014 and paste that in instead."},
      {"username and password not accepted", "Gmail rejected the sign-in. Use a 16-character App Password from " +
                                                 page + " rather than your normal password."},
      {"5.7.139",
       "Outlook has SMTP AUTH switched off for this mailbox. It has to be enabled in Microsoft 365 admin, or use an "
       "app "
       "password."},
      {"authentication unsuccessful",
       "The mail server rejected the sign-in. Most providers need an app password rather than the one you type into "
       "their website."},
      {"name or service not known",
       "That mail server address could not be found. Check it for a typo \u2014 Gmail is " + std::string(GMAIL_SMTP) +
           ", Outlook is " + std::string(OUTLOOK_SMTP) + "."},
      {"connection refused", "Nothing answered on that port. Try 587, or 465 if the provider wants SSL."},
      {"timed out",
       "The mail server did not answer. If this computer is behind a firewall that blocks outbound mail, that is "
       "usually why."},
  }};
  // The first match wins, so specific rows stand before general ones: an error with both "5.7.139"
  // and "Authentication unsuccessful" gets the Outlook advice.
  for (const auto& [needle, advice] : table) {
    if (lower.find(needle) != std::string::npos) {
      // Quotes the error in its own case, trimmed and cut to 160 characters, so a long server
      // reply does not bury the advice.
      return advice + " (the server said: " + std::string(ascii_text::trim(error).substr(0, 160)) + ")";
    }
  }
  return error;
}

EmailChannel::EmailChannel(EmailSettings settings, Sender sender)
    : Channel("email"), settings_(std::move(settings)), sender_(std::move(sender)) {}

Delivery EmailChannel::send(const std::string& title, const std::string& body, const std::string& severity) {
  if (!settings_.configured()) return Delivery{"email", false, "not configured"};
  try {
    Built built = build(settings_, title, body, severity);
    smtp_client::Mail mail;
    mail.host = settings_.host;
    mail.port = settings_.port;
    mail.implicit_tls = settings_.port == IMPLICIT_TLS_PORT;
    // Reads implicit_tls, so it must follow the line above. Port 465 gives TLS from the start
    // whatever use_tls says; port 587 gives STARTTLS with use_tls on and neither with it off.
    mail.starttls = settings_.use_tls && !mail.implicit_tls;
    mail.username = settings_.username;
    mail.password = settings_.password;
    mail.helo = smtp_client::helo_name(settings_.helo, built.sender);
    mail.from = built.sender;
    mail.to = {settings_.to_address};
    mail.message = std::move(built.message);
    mail.timeout = SEND_TIMEOUT_S;
    mail.ca_file = settings_.ca_file;
    // Returning normally counts as delivered; the sender has to throw to report a failure.
    sender_(mail);
    return Delivery{"email", true, ""};
  } catch (const std::exception& e) {
    log::named<"notify">()->warn("alert email not delivered: {}", e.what());
    return Delivery{"email", false, smtp_advice(e.what())};
  }
}

}  // namespace corvale::notify
