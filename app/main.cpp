/*
 * Passes the arguments after the program name to the entry.
 */
#include <string>
#include <vector>

#include "app/cli/entry.h"

int main(int argc, char** argv) { return corvale::entry::main(std::vector<std::string>(argv + 1, argv + argc)); }
