// The owner's words for a failure to reach the robot maker's cloud: one whole sentence and
// a word for who is at fault. The owner is told to check the password only when the maker's
// service said the password was wrong; every other sentence says where the fault lies. A
// sentence never repeats the error's own text. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <exception>
#include <string_view>
#include <vector>

namespace corvale::reaching {

struct Sign {
  std::vector<std::string_view> substrings;  // lower case; any one of them matches
  std::string_view blame;                    // "yours", "yarbo" or "here"
  std::string_view sentence;
};

// Tried in order: the first row whose substring the lower-cased error text contains decides,
// so an error naming both a wrong password and a time-out is the owner's.
extern const std::array<Sign, 5> SIGNS;

inline constexpr std::string_view UNKNOWN_BLAME = "unknown";
inline constexpr std::string_view UNKNOWN =
    "Corvale could not reach Yarbo. Your sign-in has not been changed. If this does not clear on its own, send us "
    "diagnostics from Settings and we will look at it with you.";

// "yours", "yarbo", "here" or "unknown". An absent error is the empty text.
std::string_view blame(std::string_view error_text);
std::string_view blame(const std::exception& error);

// The owner's sentence for the error.
std::string_view explain(std::string_view error_text);
std::string_view explain(const std::exception& error);

}  // namespace corvale::reaching
