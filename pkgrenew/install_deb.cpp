/*
 * Runs apt-get on one local package under a cleaned environment and turns a failed result into a
 * refusal that quotes the last line apt-get printed.
 */
#include "pkgrenew/install_deb.h"

#include "app/base/subprocess.h"
#include "app/base/unicode.h"
#include "pkgrenew/errors.h"
#include "pkgrenew/system_env.h"

namespace pkgrenew {
std::string refusal_detail(const std::string& out, const std::string& err, int status) {
  // Trimming before the search matters, as a trailing newline would otherwise leave an empty last
  // line. "E: one\nE: two\n" gives "E: two".
  std::string said = corvale::unicode::trim(corvale::unicode::trim(err).empty() ? out : err);
  std::size_t newline = said.rfind('\n');
  if (newline != std::string::npos) said = corvale::unicode::trim(said.substr(newline + 1));
  return said.empty() ? "exit " + std::to_string(status) : said;
}

void install_deb(const std::filesystem::path& package, const std::string& apt_get, double timeout) {
  const Environment wanted = system_env({{"DEBIAN_FRONTEND", "noninteractive"}});
  corvale::subprocess::StartOptions options;
  options.environment = wanted;
  // What system_env dropped (the launcher's library paths) must not reach apt-get either.
  for (const char* name : {"LD_LIBRARY_PATH", "DYLD_LIBRARY_PATH", "LD_LIBRARY_PATH_ORIG", "DYLD_LIBRARY_PATH_ORIG"}) {
    if (!wanted.contains(name)) options.unset.emplace_back(name);
  }
  // apt-get treats an argument containing a slash as a file rather than a package name, so pass a
  // path with its folder.
  corvale::subprocess::Result result =
      corvale::subprocess::run({apt_get, "install", "-y", "--allow-downgrades", package.string()}, timeout, options);
  if (!result.ok()) {
    throw UpdateRefused("the package manager refused the update: " +
                        refusal_detail(result.out, result.err, result.status));
  }
}

}  // namespace pkgrenew
