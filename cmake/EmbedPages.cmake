# Run as a script (cmake -P) at build time: compiles every file under pages/ into one C++
# source, so the program serves and writes its pages without a resource path.
#   -DPAGES_DIR=<folder>  -DOUTPUT=<generated .cpp>
# A line `[[@path]]` (path relative to pages/) is replaced by that file's content, so a
# browser helper lives once as a source file and is inlined into every page that uses it.
# Placeholders `[[%name%]]` are left for page_template::fill at render time.

cmake_minimum_required(VERSION 3.25)

set(delimiter "corvale_page")

# The file's text with its includes resolved; `chain` names the files being expanded, so a
# file that includes itself fails the build instead of looping.
function(expand relative chain result)
  set(path "${PAGES_DIR}/${relative}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "pages: ${relative} is included but does not exist")
  endif()
  if("${relative}" IN_LIST chain)
    message(FATAL_ERROR "pages: ${relative} includes itself (${chain})")
  endif()
  list(APPEND chain "${relative}")
  file(READ "${path}" text)
  string(REGEX MATCHALL "\\[\\[@[A-Za-z0-9_./-]+\\]\\]" includes "${text}")
  list(REMOVE_DUPLICATES includes)
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^\\[\\[@(.*)\\]\\]$" "\\1" name "${include}")
    expand("${name}" "${chain}" inner)
    string(REPLACE "${include}" "${inner}" text "${text}")
  endforeach()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${PAGES_DIR}" "${PAGES_DIR}/*.html" "${PAGES_DIR}/*.css" "${PAGES_DIR}/*.js")
list(SORT files)

set(literals "")
set(entries "")
set(index 0)
foreach(relative IN LISTS files)
  expand("${relative}" "" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "pages: ${relative} contains the literal delimiter )${delimiter}\"")
  endif()
  string(APPEND literals "constexpr std::string_view file_${index} = R\"${delimiter}(${text})${delimiter}\";\n\n")
  string(APPEND entries "    {\"${relative}\", file_${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from pages/ by cmake/EmbedPages.cmake; edit the page files, not this.
#include <array>
#include <string_view>

#include \"app/html/page_template.h\"

namespace corvale::page_template {
namespace {

${literals}struct Entry {
  std::string_view name;
  std::string_view text;
};

constexpr std::array<Entry, ${index}> FILES = {{
${entries}}};

}  // namespace

std::optional<std::string_view> find(std::string_view name) {
  for (const Entry& entry : FILES) {
    if (entry.name == name) return entry.text;
  }
  return std::nullopt;
}

std::vector<std::string_view> names() {
  std::vector<std::string_view> all;
  for (const Entry& entry : FILES) all.push_back(entry.name);
  return all;
}

}  // namespace corvale::page_template
")

# Rewrite only on change, so an unchanged page set does not recompile the program.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
