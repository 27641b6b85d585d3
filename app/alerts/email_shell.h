// The branded e-mail shell: a complete HTML mail with inline styles only, table layout and no
// images, so it reads the same in every mail client, and the alert page built in it. Pure
// functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvale::email_shell {

// A call-to-action button: (label, link).
using Button = std::pair<std::string, std::string>;

// The page: `paragraphs` are HTML inserted as given; heading, button and why are escaped. The
// footer names the maker's site and support address and ends with `why` and one line break.
std::string note_html(std::string_view heading, const std::vector<std::string>& paragraphs,
                      const std::optional<Button>& button, std::string_view why);

// An alert: a severity pill for critical and warning, then the body escaped with its line
// breaks kept.
std::string alert_html(std::string_view title, std::string_view body, std::string_view severity, std::string_view why);

// Text made safe inside HTML elements and attributes.
std::string escape(std::string_view text);

}  // namespace corvale::email_shell
