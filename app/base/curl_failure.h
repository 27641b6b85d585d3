// How the program's libcurl clients word a failed exchange, so every outside service reports a
// failed lookup with the resolver's own reason ("Temporary failure in name resolution") and a
// failed connect with the system's ("Connection refused"): callers tell a network outage from
// a wrong address by these words. Safe from any thread.
#pragma once

#include <string>

namespace corvale::curl_failure {

// The host part of a URL, or empty.
std::string host_of(const std::string& url);
// libcurl's "Could not resolve host: x" with the resolver's reason, asked once more.
std::string resolve_failure(const std::string& url, const std::string& curl_text);
// The text with the system's reason for a failed connect appended when it is not in it yet,
// and without the time the attempt took, so one failure reads the same each time.
std::string with_os_reason(const std::string& curl_text, long os_error);

}  // namespace corvale::curl_failure
