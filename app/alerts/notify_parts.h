// Small text helpers the notifier's sources share. Pure, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvale::notify::detail {

// Without white space at either end.
std::string trimmed(std::string_view text);
// ASCII letters in lower case.
std::string lowered(std::string_view text);

}  // namespace corvale::notify::detail
