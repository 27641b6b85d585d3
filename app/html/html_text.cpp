#include "app/html/html_text.h"

#include "app/base/html_escape.h"
#include "app/base/http_client.h"

namespace corvale::html_text {

std::string escape(std::string_view text) { return html_escape::escape(text); }

std::string query_quote(std::string_view text) {
  // The URL form with each blank as "+", as a browser writes a form's query.
  std::string out;
  for (std::size_t at = 0;;) {
    std::size_t blank = text.find(' ', at);
    out += http_client::url_encode(text.substr(at, blank == std::string_view::npos ? blank : blank - at));
    if (blank == std::string_view::npos) return out;
    out += '+';
    at = blank + 1;
  }
}

}  // namespace corvale::html_text
