// apt-get as the update starts it, with a scripted fake in its place: its arguments and
// environment, and the refusal's detail for each way it can fail.
#include "pkgrenew/install_deb.h"

#include <fstream>

#include <gtest/gtest.h>

#include "pkgrenew/errors.h"
#include "pkgrenew/system_env.h"
#include "tests/fakes/temp_dir.h"

namespace pkgrenew {
namespace {
namespace fs = std::filesystem;

// Each test runs install_deb against a throwaway shell script, then checks either what the script
// recorded about its call or the text of the refusal it caused.
class InstallDeb : public ::testing::Test {
 protected:
  // A fake apt-get running `body`; it writes its arguments and environment to `seen`.
  std::string stand_in(const std::string& body) {
    const fs::path script = dir_.path() / "apt-get";
    // The first echo truncates the record and the second appends, so it holds one run.
    // `${LD_LIBRARY_PATH-unset}` prints "unset" when the variable is missing but nothing when it
    // is empty, which tells the two apart. The temporary stream closes at the end of this
    // statement, so the script is complete before it is started.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > " << seen_
                          << "\necho \"frontend=$DEBIAN_FRONTEND lib=${LD_LIBRARY_PATH-unset}\" >> " << seen_ << "\n"
                          << body << "\n";
    // A newly written file has no execute bit, and the script could not be started without one.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  std::string seen() {
    std::ifstream file(seen_);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // Gives "" when the install goes through, so success and refusal compare in one expectation.
  // Other exception types pass through and fail the test.
  std::string refusal(const std::string& apt_get) {
    try {
      install_deb("/staged/corvale_1.0.13_amd64.deb", apt_get);
      return "";
    } catch (const UpdateRefused& refused) {
      return refused.what();
    }
  }

  corvale::testing::TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it.
  fs::path seen_ = dir_.path() / "seen";
};

TEST_F(InstallDeb, RunsAptGetNonInteractivelyOnThePackage) {
  ::setenv("LD_LIBRARY_PATH", "/opt/corvale/lib", 1);
  ::setenv("LD_LIBRARY_PATH_ORIG", "/usr/local/lib", 1);
  EXPECT_EQ(refusal(stand_in("exit 0")), "");
  ::unsetenv("LD_LIBRARY_PATH");
  ::unsetenv("LD_LIBRARY_PATH_ORIG");
  // The child sees the value saved under the _ORIG name, not the one this process was running
  // with.
  EXPECT_EQ(seen(),
            "install -y --allow-downgrades /staged/corvale_1.0.13_amd64.deb\nfrontend=noninteractive "
            "lib=/usr/local/lib\n");
}

TEST_F(InstallDeb, TheRefusalNamesTheLastLineApt) {
  struct Case {
    std::string body;
    std::string refusal;
  };
  // The detail is taken in order: the last line of standard error, then standard output, then the
  // exit code. Blanks on standard error count as no line, so the last case falls through to "exit
  // 2".
  const Case cases[] = {
      {"echo 'Reading package lists...' >&2; echo 'E: dpkg was interrupted' >&2; exit 100",
       "the package manager refused the update: E: dpkg was interrupted"},
      {"echo 'only on standard output'; exit 1", "the package manager refused the update: only on standard output"},
      {"exit 3", "the package manager refused the update: exit 3"},
      {"echo '   ' >&2; exit 2", "the package manager refused the update: exit 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(stand_in(c.body)), c.refusal) << c.body;
}

TEST_F(InstallDeb, AMissingPackageManagerIsNotARefusal) {
  EXPECT_THROW(install_deb("/staged/p.deb", (dir_.path() / "no-apt-get").string()), corvale::Error);
}

TEST(SystemEnv, PutsBackTheLibraryPathsTheProcessStartedWith) {
  struct Case {
    Environment base;
    Environment expected;
  };
  // A library path with a saved _ORIG value gets that value back, and one without is dropped. An
  // empty saved value is restored as empty, not removed. The _ORIG names themselves disappear, and
  // the extra X=1 wins over the X=0 in the base.
  const Case cases[] = {
      {{{"PATH", "/usr/bin"}, {"LD_LIBRARY_PATH", "/opt/lib"}}, {{"PATH", "/usr/bin"}, {"X", "1"}}},
      {{{"LD_LIBRARY_PATH", "/opt/lib"}, {"LD_LIBRARY_PATH_ORIG", "/usr/lib"}},
       {{"LD_LIBRARY_PATH", "/usr/lib"}, {"X", "1"}}},
      {{{"DYLD_LIBRARY_PATH_ORIG", ""}, {"X", "0"}}, {{"DYLD_LIBRARY_PATH", ""}, {"X", "1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(system_env_from(c.base, {{"X", "1"}}), c.expected);
}

}  // namespace
}  // namespace pkgrenew
