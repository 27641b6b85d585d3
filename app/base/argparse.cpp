/*
 * Turns a list of words into typed values or a finished message for the user. Parser::parse reads
 * global options up to the first plain word, takes that word as the command and gives the rest to
 * parse_command; both use find_option, consume and convert and fill one shared Args. User mistakes
 * are thrown inside as Fault and caught in parse, which turns them into usage text and an exit
 * status. Defaults go in after each part is read, so they never replace a typed value. Args then
 * serves typed lookups, where asking for an absent or wrongly typed value throws std::logic_error.
 */
#include "app/base/argparse.h"

#include <stdexcept>

#include "app/base/num_text.h"

namespace corvale::argparse {
namespace {

// A malformed line, with the command whose usage goes with it (none: the program's).
struct Fault {
  std::string message;
  // Points at a command held by the parser, so it is good only while that parser stands unchanged,
  // which covers the throw and catch within parse.
  const Command* command = nullptr;
};

// "-5" and "-.5" are values, not options, as in "--ref-lon -89.5".
bool looks_negative_number(std::string_view token) {
  if (token.size() < 2 || token[0] != '-') return false;
  std::string_view rest = token.substr(1);
  std::size_t dot = rest.find('.');
  auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (dot == std::string_view::npos) return digits(rest);
  // Digits are needed after the dot but not before it: "-.5" and "-89.5" pass, while "-5." and
  // "-1.2.3" do not. Exponents are not known here either, so "-1e5" counts as an option.
  return (dot == 0 || digits(rest.substr(0, dot))) && digits(rest.substr(dot + 1));
}

// A lone "-" is an ordinary value. "--" does count as an option token, so the parsing loops test
// for it first, and in consume it ends the values of an option.
bool is_option_token(std::string_view token) {
  return token.size() > 1 && token[0] == '-' && !looks_negative_number(token);
}

std::string display_name(const Option& option) {
  if (option.flags.empty()) return option.dest;
  std::string name;
  for (const std::string& flag : option.flags) name += (name.empty() ? "" : "/") + flag;
  return name;
}

// Joins as 'a', 'b' for the lists of valid choices; an empty list gives empty text.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "'" : ", '") + item + "'";
  return text;
}

std::string dest_of(const Option& option) { return option.dest.empty() ? default_dest(option) : option.dest; }

// The option `name` names exactly, else the one long option it is a unique prefix of.
const Option* find_option(const std::vector<const Option*>& options, std::string_view name, const Command* context) {
  // Exact names are searched through all options before any prefix is tried, so "--ref" finds its
  // own option even when "--ref-lon" exists.
  for (const Option* option : options) {
    for (const std::string& flag : option->flags) {
      if (flag == name) return option;
    }
  }
  // Short flags must match exactly; only names with two dashes may be shortened.
  if (!name.starts_with("--")) return nullptr;
  std::vector<std::pair<const Option*, std::string>> matches;
  for (const Option* option : options) {
    for (const std::string& flag : option->flags) {
      if (flag.starts_with("--") && flag.starts_with(name)) matches.emplace_back(option, flag);
    }
  }
  // Matches are counted per flag, not per option: two long flags of one option that both begin
  // with the prefix are ambiguous too. No match answers null, and the caller decides how to report
  // it.
  if (matches.size() == 1) return matches.front().first;
  if (matches.empty()) return nullptr;
  std::string names;
  for (const auto& match : matches) names += (names.empty() ? "" : ", ") + match.second;
  throw Fault{"ambiguous option: " + std::string(name) + " could match " + names, context};
}

// Needs at least one word in raw. Choices are compared as typed text before any conversion, so
// with a choice of "5" the word "05" is refused even for an integer option.
Value convert(const Option& option, const std::vector<std::string>& raw, const Command* context) {
  std::string name = "argument " + display_name(option) + ": ";
  // Every message that quotes the user's word here goes through this, so a secret option's value
  // stays out of the error text.
  auto shown = [&](const std::string& text) { return option.secret ? std::string("(not shown)") : "'" + text + "'"; };
  if (!option.choices.empty()) {
    bool listed = false;
    for (const std::string& choice : option.choices) listed = listed || choice == raw.front();
    if (!listed) {
      throw Fault{name + "invalid choice: " + shown(raw.front()) + " (choose from " + quoted_list(option.choices) + ")",
                  context};
    }
  }
  switch (option.type) {
    case Type::integer: {
      std::optional<std::int64_t> number = num_text::parse_integer(raw.front());
      if (!number) throw Fault{name + "invalid int value: " + shown(raw.front()), context};
      return *number;
    }
    case Type::real: {
      std::vector<double> numbers;
      for (const std::string& text : raw) {
        std::optional<double> number = num_text::parse_real(text);
        if (!number) throw Fault{name + "invalid float value: " + shown(text), context};
        numbers.push_back(*number);
      }
      // The kind stored depends on nargs: with 1 it is a double, read by Args::real, and above 1 a
      // vector, read by Args::reals. Using the other getter throws.
      if (option.nargs > 1) return numbers;
      return numbers.front();
    }
    case Type::flag:
      return true;
    case Type::text:
      break;
  }
  return raw.front();
}

// Reads one use of `option` at arguments[index]; answers the index of its last value.
std::size_t consume(const Option& option, const std::optional<std::string>& inline_value,
                    const std::vector<std::string>& arguments, std::size_t index, Args& args, const Command* context) {
  std::string name = "argument " + display_name(option) + ": ";
  if (option.type == Type::flag) {
    if (inline_value) throw Fault{name + "ignored explicit argument '" + *inline_value + "'", context};
    args.set(dest_of(option), true);
    // A flag takes no further words, so its own index is also its last. The calling loop's ++index
    // then moves to the next word.
    return index;
  }
  std::string expected =
      option.nargs == 1 ? "expected one argument" : "expected " + std::to_string(option.nargs) + " arguments";
  std::vector<std::string> raw;
  // An inline value is not tested for a leading dash, so "--name=-x" works where "--name -x"
  // fails. "--name=" passes on an empty string, which is still a given value.
  if (inline_value) {
    if (option.nargs != 1) throw Fault{name + expected, context};
    raw.push_back(*inline_value);
  } else {
    for (int k = 1; k <= option.nargs; ++k) {
      std::size_t at = index + static_cast<std::size_t>(k);
      // A following option is never swallowed as a value, so a forgotten value is reported at the
      // option that lacks it. Negative numbers get through because is_option_token lets them.
      if (at >= arguments.size() || is_option_token(arguments[at])) throw Fault{name + expected, context};
      raw.push_back(arguments[at]);
    }
    // With the option at index 3 and nargs 2, the values are at 4 and 5 and the answer is 5.
    index += static_cast<std::size_t>(option.nargs);
  }
  args.set(dest_of(option), convert(option, raw, context));
  return index;
}

void apply_defaults(const std::vector<const Option*>& options, Args& args) {
  for (const Option* option : options) {
    std::string dest = dest_of(*option);
    if (args.has(dest)) continue;
    // A flag always ends up with a value, false if nothing else is set, so Args::flag can be
    // called without has(). Other options without a default stay absent, which the maybe_ getters
    // report as nullopt.
    if (option->type == Type::flag) {
      args.set(dest, option->default_value.value_or(Value(false)));
    } else if (option->default_value) {
      args.set(dest, *option->default_value);
    }
  }
}

// The pointers refer to options inside the command, which must outlive the list.
std::vector<const Option*> named_options(const Command& command) {
  std::vector<const Option*> list;
  for (const Option& option : command.options) {
    if (!option.flags.empty()) list.push_back(&option);
  }
  for (const Group& group : command.groups) {
    // Options in groups are taken without the flags test above, so each must have a flag; the
    // check for required options calls flags.back(), which needs one.
    for (const Option& option : group.options) list.push_back(&option);
  }
  return list;
}

std::vector<const Option*> positional_options(const Command& command) {
  std::vector<const Option*> list;
  for (const Option& option : command.options) {
    if (option.flags.empty()) list.push_back(&option);
  }
  return list;
}

// The command's own part of the line, from arguments[index] on.
void parse_command(const Command& command, const std::vector<std::string>& arguments, std::size_t index, Args& args) {
  std::vector<const Option*> named = named_options(command);
  std::vector<const Option*> positionals = positional_options(command);
  std::size_t next_positional = 0;
  std::vector<std::string> unrecognized;
  int hidden = 0;
  bool after_unknown = false;  // the next word may be the value of an option we do not know
  bool only_positionals = false;
  for (; index < arguments.size(); ++index) {
    const std::string& token = arguments[index];
    // Only the first "--" is dropped. After it, words that begin with a dash are positionals, and
    // so is a second "--".
    if (!only_positionals && token == "--") {
      only_positionals = true;
      continue;
    }
    if (!only_positionals && is_option_token(token)) {
      // Only long options split at "=". Without one, equals is npos and substr(0, npos) keeps the
      // whole token as the name.
      std::size_t equals = token.starts_with("--") ? token.find('=') : std::string::npos;
      std::string name = token.substr(0, equals);
      std::optional<std::string> inline_value;
      if (equals != std::string::npos) inline_value = token.substr(equals + 1);
      const Option* option = find_option(named, name, &command);
      // An unknown option does not stop the loop, so one message can name several. This is set
      // again for each option, so a known one in between clears it.
      after_unknown = option == nullptr;
      if (option == nullptr) {
        // Only the option's name: what follows "=" may be a mistyped password.
        unrecognized.push_back(name);
        continue;
      }
      index = consume(*option, inline_value, arguments, index, args, &command);
      continue;
    }
    // A free positional slot takes the word even right after an unknown option. Each positional
    // takes exactly one word, whatever its nargs says.
    if (next_positional < positionals.size()) {
      const Option& positional = *positionals[next_positional++];
      args.set(dest_of(positional), convert(positional, {token}, &command));
    } else if (after_unknown) {
      // Counted but not quoted, since it may be a secret meant for a mistyped option. With no
      // positionals, "--pasword abc extra" is reported as "--pasword extra (the value that
      // followed is not shown)".
      ++hidden;
    } else {
      unrecognized.push_back(token);
    }
    // Only the one word directly after an unknown option is hidden; the next is shown again.
    after_unknown = false;
  }

  std::vector<std::string> missing;
  for (const Option* option : named) {
    // This runs before apply_defaults, so a default does not satisfy a required option. The last
    // flag is the one named in the message.
    if (option->required && !args.has(dest_of(*option))) missing.push_back(option->flags.back());
  }
  // Positionals are filled in order, so those from next_positional on are the missing ones. All
  // positionals are required.
  for (std::size_t k = next_positional; k < positionals.size(); ++k) missing.push_back(dest_of(*positionals[k]));
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    throw Fault{"the following arguments are required: " + names, &command};
  }
  // Missing arguments were reported first, so a misspelled required option shows up as the
  // required name, not as an unknown word.
  if (!unrecognized.empty() || hidden > 0) {
    std::string words;
    for (const std::string& word : unrecognized) words += (words.empty() ? "" : " ") + word;
    if (hidden == 1) words += " (the value that followed is not shown)";
    if (hidden > 1) words += " (the " + std::to_string(hidden) + " values that followed are not shown)";
    throw Fault{"unrecognized arguments: " + words, &command};
  }
  // Positionals are left out because each has a value by now.
  apply_defaults(named, args);
}

}  // namespace

// The first long flag wins wherever it stands: "-l" with "--ref-lon" gives "ref_lon", and "-l"
// alone gives "l". A positional has no flags and gets an empty name, so it needs a dest of its
// own.
std::string default_dest(const Option& option) {
  std::string name;
  for (const std::string& flag : option.flags) {
    if (flag.starts_with("--")) {
      name = flag.substr(2);
      break;
    }
  }
  if (name.empty() && !option.flags.empty()) name = option.flags.front().substr(1);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

bool Args::has(std::string_view dest) const { return values_.find(dest) != values_.end(); }

void Args::erase(std::string_view dest) {
  auto it = values_.find(dest);
  if (it != values_.end()) values_.erase(it);
}

const Value& Args::at(std::string_view dest) const {
  auto it = values_.find(dest);
  // A logic_error marks a mistake in the calling program, not in the user's line, so it is not a
  // Fault.
  if (it == values_.end()) throw std::logic_error("no value for " + std::string(dest));
  return it->second;
}

template <typename T>
static const T& get(const Value& value, std::string_view dest) {
  // The kind must match exactly, with no conversion: an integer option holding 5 cannot be read
  // with Args::real.
  if (const T* held = std::get_if<T>(&value)) return *held;
  throw std::logic_error("the value of " + std::string(dest) + " is of another kind");
}

bool Args::flag(std::string_view dest) const { return get<bool>(at(dest), dest); }
std::string Args::text(std::string_view dest) const { return get<std::string>(at(dest), dest); }
std::int64_t Args::integer(std::string_view dest) const { return get<std::int64_t>(at(dest), dest); }
double Args::real(std::string_view dest) const { return get<double>(at(dest), dest); }
std::vector<double> Args::reals(std::string_view dest) const { return get<std::vector<double>>(at(dest), dest); }

// The maybe_ getters forgive only absence. A value of another kind still throws from the plain
// getter.
std::optional<std::string> Args::maybe_text(std::string_view dest) const {
  return has(dest) ? std::optional(text(dest)) : std::nullopt;
}
std::optional<std::int64_t> Args::maybe_integer(std::string_view dest) const {
  return has(dest) ? std::optional(integer(dest)) : std::nullopt;
}
std::optional<double> Args::maybe_real(std::string_view dest) const {
  return has(dest) ? std::optional(real(dest)) : std::nullopt;
}
std::optional<std::vector<double>> Args::maybe_reals(std::string_view dest) const {
  return has(dest) ? std::optional(reals(dest)) : std::nullopt;
}

Parser::Parser(std::string program, std::string description)
    : program_(std::move(program)), description_(std::move(description)) {}

void Parser::add_global(Option option) { globals_.push_back(std::move(option)); }

void Parser::add_command(Command command) { commands_.push_back(std::move(command)); }

// Command names must match in full, unlike long options; of two equal names the first added is
// found.
const Command* Parser::command(std::string_view name) const {
  for (const Command& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

Outcome Parser::parse(const std::vector<std::string>& arguments) const {
  Args args;
  std::vector<const Option*> globals;
  for (const Option& option : globals_) globals.push_back(&option);
  try {
    std::size_t index = 0;
    for (; index < arguments.size(); ++index) {
      const std::string& token = arguments[index];
      // Tested word by word, so an earlier bad option is reported before a later --help is seen.
      // Help and version return no Args but status 0, so a caller must look at both.
      if (token == "-h" || token == "--help") return Outcome{std::nullopt, 0, help(), ""};
      // Without a version text the word falls through to the ordinary option search.
      if (token == "--version" && !version_.empty())
        return Outcome{std::nullopt, 0, program_ + " " + version_ + "\n", ""};
      // Ends the global options; the word after it is taken as the command even if it begins with
      // a dash.
      if (token == "--") {
        ++index;
        break;
      }
      if (!is_option_token(token)) break;
      std::size_t equals = token.starts_with("--") ? token.find('=') : std::string::npos;
      std::string name = token.substr(0, equals);
      const Option* option = find_option(globals, name, nullptr);
      // Unlike in a command's part, an unknown option stops here at once, and only its name is
      // shown.
      if (option == nullptr) throw Fault{"unrecognized arguments: " + name};
      std::optional<std::string> inline_value;
      if (equals != std::string::npos) inline_value = token.substr(equals + 1);
      index = consume(*option, inline_value, arguments, index, args, nullptr);
    }
    // These defaults enter the same Args before the command's part is read. A command option
    // sharing a global's dest would then count as given and lose its own default and its required
    // check, so the names should differ.
    apply_defaults(globals, args);
    if (index >= arguments.size()) throw Fault{"the following arguments are required: command"};
    const Command* chosen = command(arguments[index]);
    if (chosen == nullptr) {
      std::vector<std::string> names;
      for (const Command& known : commands_) names.push_back(known.name);
      throw Fault{"argument command: invalid choice: '" + arguments[index] + "' (choose from " + quoted_list(names) +
                  ")"};
    }
    args.command = chosen->name;
    // Help is looked for ahead of parsing, so "run --bad --help" shows help instead of an error.
    // The scan does not know which words are values: "-h" after an option that expects one also
    // shows help.
    for (std::size_t k = index + 1; k < arguments.size(); ++k) {
      if (arguments[k] == "--") break;
      if (arguments[k] == "-h" || arguments[k] == "--help") return Outcome{std::nullopt, 0, help(*chosen), ""};
    }
    parse_command(*chosen, arguments, index + 1, args);
  } catch (const Fault& fault) {
    // The prefix names the command when the fault has one, as in "program run: error: ...", and
    // the usage above it is then that command's.
    std::string prefix = program_ + (fault.command ? " " + fault.command->name : "");
    std::string shown_usage = fault.command ? usage(*fault.command) : usage();
    return Outcome{std::nullopt, USAGE_STATUS, "", shown_usage + prefix + ": error: " + fault.message + "\n"};
  }
  return Outcome{std::move(args), 0, "", ""};
}

}  // namespace corvale::argparse
