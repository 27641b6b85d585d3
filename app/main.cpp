#include <cstdio>

// The command line comes with the command-line module; until then the program only
// says how it will be used.
int main() {
  std::fputs("usage: corvale <command> [options]\n", stderr);
  return 2;
}
