/*
 * Checks that command arguments survive quoting for a POSIX shell, by running a real sh, and for
 * PowerShell, by comparing text.
 */
#include "app/base/quoting.h"

#include <gtest/gtest.h>

#include "app/base/subprocess.h"

namespace corvale::quoting {
namespace {

TEST(QuotingTest, ShellQuotingReadsBackAsTheSameArguments) {
  const std::vector<std::string> args = {"systemctl",   "--user", "",         "it's",
                                         "$(rm -rf /)", "a b;c",  "x\"y`z\\", "ok.service"};
  // What sh makes of the line is exactly the list, one argument each.
  subprocess::Result echoed = subprocess::run({"sh", "-c", "printf '%s\\n' " + shell_line(args)}, 10.0);
  std::string expected;
  // The shell's printf reuses its format for each argument, so every one ends in a newline and the
  // empty one shows as a blank line.
  for (const std::string& arg : args) expected += arg + "\n";
  EXPECT_EQ(echoed.out, expected);
  EXPECT_EQ(shell_line({"sleep", "3"}), "sleep 3");
  EXPECT_EQ(shell_quoted(""), "''");
  // A single quote cannot be escaped inside single quotes, so the string closes, adds a
  // double-quoted quote and reopens.
  EXPECT_EQ(shell_quoted("it's"), "'it'\"'\"'s'");
}

TEST(QuotingTest, PowerShellQuotesDoubleEverySingleQuote) {
  EXPECT_EQ(powershell_quoted("C:\\O'Brien's\\x.exe"), "C:\\O''Brien''s\\x.exe");
  // The leading & is needed because PowerShell treats a quoted string alone as a value, not a
  // command.
  EXPECT_EQ(powershell_line({"schtasks", "/Run", "/TN", "Cor'vale"}), "& 'schtasks' '/Run' '/TN' 'Cor''vale'");
}

}  // namespace
}  // namespace corvale::quoting
