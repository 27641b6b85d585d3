// Quoting arguments for the two shells a command text may pass through: the POSIX shell
// (a detached restart line, a command shown for the owner to paste) and PowerShell's
// single-quoted strings. Whatever the text holds, the quoted form reads back as that one
// argument and can neither end it early nor add a command. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvale::quoting {

// One argument for sh: left as it is when it holds only characters no shell treats
// specially, else in single quotes with each single quote written as '"'"'.
std::string shell_quoted(std::string_view text);

// A whole command for sh: each argument shell-quoted, joined by blanks.
std::string shell_line(const std::vector<std::string>& args);

// A text inside a PowerShell single-quoted string: every single quote doubled, so a path
// such as C:\Users\O'Brien\corvale.exe can neither end the string nor add a command.
std::string powershell_quoted(std::string_view text);

// A whole command for PowerShell: the call operator and each argument single-quoted.
std::string powershell_line(const std::vector<std::string>& args);

}  // namespace corvale::quoting
