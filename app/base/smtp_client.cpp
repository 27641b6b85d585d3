/*
 * Sends one mail through libcurl, blocking until the server has taken it or the attempt fails.
 * send() checks the fields, sets up a fresh handle and runs it; meanwhile libcurl pulls the
 * message through on_read() and passes protocol traffic to on_debug(). The two callbacks work on
 * locals of send(), so calls share nothing but libcurl's one-time start. Every failure found here
 * is thrown as SmtpError.
 */
#include "app/base/smtp_client.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "app/base/curl_failure.h"

namespace corvale::smtp_client {
namespace {

struct Upload {
  const std::string* text = nullptr;
  std::size_t sent = 0;
};

// libcurl calls this repeatedly, and `sent` remembers the position between calls. Once the text is
// used up it returns 0, which tells libcurl the upload is complete.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* upload = static_cast<Upload*>(data);
  const std::size_t room = size * count;
  const std::size_t left = upload->text->size() - upload->sent;
  const std::size_t n = std::min(room, left);
  std::memcpy(buffer, upload->text->data() + upload->sent, n);
  upload->sent += n;
  return n;
}

// The server's last refusal (a 4xx or 5xx reply line), which says more than libcurl's own
// "Login denied" and is what the owner's provider documents.
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  // The data has no terminating NUL, so the length is checked before the first two bytes are read.
  if (type != CURLINFO_HEADER_IN || size < 3) return 0;
  // A later refusal replaces an earlier one; "535 Authentication failed" is kept, while "250 OK"
  // is passed over.
  if ((data[0] == '4' || data[0] == '5') && std::isdigit(static_cast<unsigned char>(data[1]))) {
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    *static_cast<std::string*>(user) = line;
  }
  return 0;
}

// SMTP commands end at a line break, so a value holding one could carry a further command into the
// session.
void refuse_line_break(const std::string& value, const char* what) {
  if (value.find_first_of("\r\n") != std::string::npos) {
    throw SmtpError(std::string("the ") + what + " holds a line break, so the mail was not sent");
  }
}

// At least 1, because libcurl takes 0 as no limit of its own: 0.0004 seconds rounds to 0 and
// becomes 1.
long milliseconds(double seconds) { return std::max(1L, std::lround(seconds * 1000.0)); }

}  // namespace

void send(const Mail& mail) {
  refuse_line_break(mail.host, "mail server name");
  refuse_line_break(mail.helo, "EHLO name");
  refuse_line_break(mail.from, "sender address");
  for (const auto& to : mail.to) refuse_line_break(to, "recipient address");
  refuse_line_break(mail.username, "user name");

  // Runs once per process, even with several threads arriving together; a failed start is
  // remembered and makes every later call throw.
  static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (once != CURLE_OK) throw SmtpError("libcurl could not start");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) throw SmtpError("libcurl could not make a connection");
  CURL* h = easy.get();

  const bool implicit = mail.implicit_tls;
  // libcurl takes the path of an SMTP URL as the name to announce in EHLO.
  const std::string url =
      std::string(implicit ? "smtps://" : "smtp://") + mail.host + ":" + std::to_string(mail.port) + "/" + mail.helo;
  char error_text[CURL_ERROR_SIZE] = {};
  std::string refusal;
  Upload upload{&mail.message, 0};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(nullptr, curl_slist_free_all);
  // Appending returns the list's head, so ownership is released for the call and taken back from
  // its result.
  for (const auto& to : mail.to) recipients.reset(curl_slist_append(recipients.release(), ("<" + to + ">").c_str()));
  const std::string from = "<" + mail.from + ">";

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(mail.timeout));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(mail.timeout));
  // CURLUSESSL_ALL makes the transfer fail when the server offers no STARTTLS, instead of going on
  // unencrypted. With smtps the connection is encrypted from the start, so no upgrade is asked
  // for.
  curl_easy_setopt(h, CURLOPT_USE_SSL, !implicit && mail.starttls ? CURLUSESSL_ALL : CURLUSESSL_NONE);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host connected to.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!mail.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, mail.ca_file.c_str());
  if (!mail.username.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, mail.username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, mail.password.c_str());
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  // libcurl does not copy this list, so it must last until the transfer ends.
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mail.message.size()));
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // the replies reach on_debug only; nothing is printed
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &refusal);

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) return;
  // The most telling cause wins: the server's own words, then libcurl's detailed text, then its
  // general text for the code.
  if (!refusal.empty()) throw SmtpError(refusal);
  std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  if (code == CURLE_COULDNT_RESOLVE_HOST) throw SmtpError(curl_failure::resolve_failure(url, text));
  long os_error = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error);
  throw SmtpError(curl_failure::with_os_reason(text, os_error));
}

}  // namespace corvale::smtp_client
