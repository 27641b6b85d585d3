// Text out of OpenSSL: the reason of its newest error, and what a memory BIO holds. Every
// caller of the library words its failures through this one place. Safe from any thread (the
// error queue is per thread); never fails.
#pragma once

#include <string>
#include <string_view>

#include <openssl/types.h>

namespace corvale::openssl_text {

// The newest error line of this thread's queue, which is then emptied; `fallback` when the
// library left none.
std::string last_error(std::string_view fallback = "unknown OpenSSL failure");

// The bytes a memory BIO holds ("" when none).
std::string bio_text(BIO* bio);

}  // namespace corvale::openssl_text
