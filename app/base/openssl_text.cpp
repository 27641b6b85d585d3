/*
 * Turns OpenSSL's per-thread error queue and the contents of memory BIOs into ordinary strings.
 */
#include "app/base/openssl_text.h"

#include <openssl/bio.h>
#include <openssl/err.h>

namespace corvale::openssl_text {

std::string last_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  // Entries left in the queue would otherwise be blamed on a later, unrelated failure.
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The length is passed because BIO data has no terminating NUL.
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace corvale::openssl_text
