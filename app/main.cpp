#include <string>
#include <vector>

#include "app/entry.h"

int main(int argc, char** argv) { return corvale::entry::main(std::vector<std::string>(argv + 1, argv + argc)); }
