// What the usage and diagnostics reports say about the program and the machine it runs on:
// the operating system's name and release, the compiler and C++ library this build was made
// with, and whether it runs as an installed package or from a source checkout. Never fails:
// what cannot be read is left empty. Safe from any thread.
#pragma once

#include <string>

namespace corvale::runtime_info {

// The operating system's name and release joined by a blank ("Linux 6.1.0-18-amd64").
std::string platform();
// Name, release, version and machine on one line, for the support desk.
std::string platform_line();
// The compiler's major and minor version joined by "." ("12.2").
std::string runtime();
// The compiler and the C++ library with their versions ("GCC 12.2.0, libstdc++ 20230528").
std::string runtime_full();
// True when the running executable sits outside a source checkout (no .git folder above it).
bool packaged();

}  // namespace corvale::runtime_info
