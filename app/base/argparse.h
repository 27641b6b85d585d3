// A small command-line parser: global options, then one command with its own options, groups and
// positional choices. parse gives the values as one record, or the text to print and the exit
// status (0 after --help or --version, 2 for a malformed line). A value of an option marked secret never
// appears in any message. Pure; a Parser is immutable once built and may be shared.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvale::argparse {

enum class Type { text, integer, real, flag };

using Value = std::variant<bool, std::int64_t, double, std::string, std::vector<double>>;

struct Option {
  std::vector<std::string> flags = {};  // "-v", "--verbose"; empty for a positional argument
  std::string dest = {};                // default: the long flag without "--", '-' read as '_'
  Type type = Type::text;
  int nargs = 1;  // values one use takes; a list of reals when above 1; flags take none
  std::optional<Value> default_value = std::nullopt;
  std::vector<std::string> choices = {};
  bool required = false;
  std::string help = {};
  std::string metavar = {};  // default: dest in capitals
  bool secret = false;
};

struct Group {
  std::string title = {};
  std::vector<Option> options = {};
};

struct Command {
  std::string name = {};
  std::string help = {};         // one line in the command list
  std::string description = {};  // the command's own help, under its usage
  std::vector<Option> options = {};
  std::vector<Group> groups = {};
};

// The parsed line: `command`, every option given or defaulted under its dest.
class Args {
 public:
  std::string command;

  bool has(std::string_view dest) const;
  void set(const std::string& dest, Value value) { values_[dest] = std::move(value); }
  void erase(std::string_view dest);
  const std::map<std::string, Value, std::less<>>& values() const { return values_; }

  // Values by kind; asking for an absent dest or the wrong kind is a programming error
  // (std::logic_error). The maybe_ forms answer absent for an option not given.
  bool flag(std::string_view dest) const;
  std::string text(std::string_view dest) const;
  std::int64_t integer(std::string_view dest) const;
  double real(std::string_view dest) const;
  std::vector<double> reals(std::string_view dest) const;
  std::optional<std::string> maybe_text(std::string_view dest) const;
  std::optional<std::int64_t> maybe_integer(std::string_view dest) const;
  std::optional<double> maybe_real(std::string_view dest) const;
  std::optional<std::vector<double>> maybe_reals(std::string_view dest) const;

 private:
  const Value& at(std::string_view dest) const;
  std::map<std::string, Value, std::less<>> values_;
};

struct Outcome {
  std::optional<Args> args;  // set when the line parsed and no help was asked for
  int status = 0;            // otherwise the exit status: 0 after help, 2 for a malformed line
  std::string out;           // the help or version text
  std::string err;           // the usage and the fault
};

inline constexpr int USAGE_STATUS = 2;
inline constexpr std::size_t HELP_WIDTH = 80;

class Parser {
 public:
  Parser(std::string program, std::string description);

  // Options that stand before the command.
  void add_global(Option option);
  // --version before the command prints "<program> <version>" and ends with status 0.
  void set_version(std::string version) { version_ = std::move(version); }
  void add_command(Command command);

  // Long options may be shortened to any unique prefix.
  Outcome parse(const std::vector<std::string>& arguments) const;

  std::string usage() const;
  std::string help() const;
  std::string usage(const Command& command) const;
  std::string help(const Command& command) const;

  const std::vector<Command>& commands() const { return commands_; }
  const Command* command(std::string_view name) const;
  const std::string& program() const { return program_; }

 private:
  std::string program_;
  std::string description_;
  std::string version_;
  std::vector<Option> globals_;
  std::vector<Command> commands_;
};

// The dest an option is stored under when it names none.
std::string default_dest(const Option& option);

}  // namespace corvale::argparse
