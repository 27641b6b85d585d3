/*
 * Builds command text by quoting each argument and joining the results. The sh side quotes only
 * when plain() rejects a character, while the PowerShell side quotes every argument.
 */
#include "app/base/quoting.h"

namespace corvale::quoting {
namespace {

bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_quoted(std::string_view text) {
  // An empty argument must become '' or it would vanish from the command line.
  bool safe = !text.empty();
  for (char c : text) safe = safe && plain(c);
  if (safe) return std::string(text);
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the string, adds a double-quoted single quote and reopens it, since sh has no
      // escape inside single quotes.
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string shell_line(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    line += shell_quoted(arg);
  }
  return line;
}

std::string powershell_quoted(std::string_view text) {
  std::string quoted;
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted;
}

std::string powershell_line(const std::vector<std::string>& args) {
  // Without the call operator PowerShell would evaluate a quoted program path as a mere string.
  std::string line = "&";
  for (const std::string& arg : args) line += " '" + powershell_quoted(arg) + "'";
  return line;
}

}  // namespace corvale::quoting
