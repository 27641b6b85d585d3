// The usage lines and help pages of a Parser, laid out like the usual Unix tools: usage
// wrapped at HELP_WIDTH, each option's help in a column of its own.
#include <sstream>

#include "app/base/argparse.h"
#include "app/base/ascii_text.h"

namespace corvale::argparse {
namespace {

constexpr std::size_t HELP_COLUMN = 24;
constexpr std::string_view HELP_LINE = "show this help message and exit";

// An explicit metavar wins, then the choices, then the dest in capitals: choices json and csv give
// {json,csv}, and a dest of path gives PATH.
std::string metavar_of(const Option& option) {
  if (!option.metavar.empty()) return option.metavar;
  if (!option.choices.empty()) {
    std::string list;
    for (const std::string& choice : option.choices) list += (list.empty() ? "" : ",") + choice;
    return "{" + list + "}";
  }
  return ascii_text::upper(option.dest.empty() ? default_dest(option) : option.dest);
}

// "--db DB", "--dead-zone X Y RADIUS", "--tls"; a positional is its metavar.
std::string with_values(const std::string& flag, const Option& option) {
  if (option.type == Type::flag) return flag;
  std::string metavar = metavar_of(option);
  // An explicit metavar is printed once whatever nargs is, so it has to spell all the values
  // itself, as X Y RADIUS does. A derived one is repeated: nargs 3 with dest zone gives ZONE ZONE
  // ZONE.
  if (!option.metavar.empty() || option.nargs == 1) return flag + " " + metavar;
  std::string text = flag;
  for (int k = 0; k < option.nargs; ++k) text += " " + metavar;
  return text;
}

// Only the first flag is shown, in brackets when the option may be left out. A positional gets no
// brackets, even when it is not marked required.
std::string usage_part(const Option& option) {
  if (option.flags.empty()) return metavar_of(option);
  std::string part = with_values(option.flags.front(), option);
  return option.required ? part : "[" + part + "]";
}

std::string invocation(const Option& option) {
  if (option.flags.empty()) return metavar_of(option);
  std::string text;
  for (const std::string& flag : option.flags) text += (text.empty() ? "" : ", ") + with_values(flag, option);
  return text;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream stream{std::string(text)};
  // Extraction splits on runs of white space, so line breaks and double spaces in a help text do
  // not survive into the page.
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Words laid into lines of at most `width` characters, each line after the first starting
// with `indent` spaces; the first line continues after `first` characters already written.
std::string wrap(const std::vector<std::string>& words, std::size_t first, std::size_t indent,
                 std::size_t width = HELP_WIDTH) {
  std::string text;
  std::size_t column = first;
  bool line_empty = true;
  for (const std::string& word : words) {
    // The 1 is the space before the word: at column 75 a 4-letter word ends at 80 and stays, while
    // a 5-letter one moves down. The first word of a line is never moved, so one longer than the
    // line overruns it instead of leaving an empty line.
    if (!line_empty && column + 1 + word.size() > width) {
      text += "\n" + std::string(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
    line_empty = false;
  }
  return text;
}

// Each part is passed as one word, so "[--db DB]" is never split across lines. Later lines align
// under the first part: with a head of "tool" they are indented by 12.
std::string usage_line(const std::string& head, const std::vector<std::string>& parts) {
  std::string start = "usage: " + head + " ";
  return start + wrap(parts, start.size(), start.size()) + "\n";
}

std::string option_entry(const std::string& name, const std::string& help) {
  std::string line = "  " + name;
  if (help.empty()) return line + "\n";
  // Two spaces must separate the name from its help: with the indent, a name of 20 characters
  // still fits (2 + 20 + 2 = 24), and one of 21 pushes the help to the next line.
  if (line.size() + 2 <= HELP_COLUMN) {
    line += std::string(HELP_COLUMN - line.size(), ' ');
  } else {
    line += "\n" + std::string(HELP_COLUMN, ' ');
  }
  // Either branch leaves the text at HELP_COLUMN, which is why wrapping both starts and continues
  // there.
  return line + wrap(words_of(help), HELP_COLUMN, HELP_COLUMN) + "\n";
}

std::string paragraph(std::string_view text) { return text.empty() ? "" : "\n" + wrap(words_of(text), 0, 0) + "\n"; }

}  // namespace

std::string Parser::usage() const {
  std::vector<std::string> parts = {"[-h]"};
  if (!version_.empty()) parts.push_back("[--version]");
  for (const Option& option : globals_) parts.push_back(usage_part(option));
  parts.push_back("<command>");
  parts.push_back("...");
  return usage_line(program_, parts);
}

// Positionals stay where they were declared among the command's options; grouped options follow
// them.
std::string Parser::usage(const Command& command) const {
  std::vector<std::string> parts = {"[-h]"};
  for (const Option& option : command.options) parts.push_back(usage_part(option));
  for (const Group& group : command.groups) {
    for (const Option& option : group.options) parts.push_back(usage_part(option));
  }
  return usage_line(program_ + " " + command.name, parts);
}

std::string Parser::help() const {
  std::string text = usage() + paragraph(description_) + "\ncommands:\n";
  for (const Command& command : commands_) text += option_entry(command.name, command.help);
  text += "\noptions:\n" + option_entry("-h, --help", std::string(HELP_LINE));
  if (!version_.empty()) text += option_entry("--version", "show the program's version and exit");
  for (const Option& option : globals_) text += option_entry(invocation(option), option.help);
  return text;
}

std::string Parser::help(const Command& command) const {
  std::string text = usage(command) + paragraph(command.description.empty() ? command.help : command.description);
  std::string positionals;
  std::string options = option_entry("-h, --help", std::string(HELP_LINE));
  for (const Option& option : command.options) {
    (option.flags.empty() ? positionals : options) += option_entry(invocation(option), option.help);
  }
  if (!positionals.empty()) text += "\npositional arguments:\n" + positionals;
  // This heading needs no test for emptiness, since the list holds at least the -h entry.
  text += "\noptions:\n" + options;
  for (const Group& group : command.groups) {
    text += "\n" + group.title + ":\n";
    for (const Option& option : group.options) text += option_entry(invocation(option), option.help);
  }
  return text;
}

}  // namespace corvale::argparse
