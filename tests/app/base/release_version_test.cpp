// The one version comparison: dotted numbers compared part by part, three parts, pre-releases
// before their release; and the Debian architecture names.
#include "app/base/release_version.h"

#include <gtest/gtest.h>

namespace corvale::release_version {
namespace {

// Missing parts count as zero, so 1.1 beats 1.0.9 and 1.0 equals 1.0.0, while a fourth part is
// ignored. An empty version acts as 0.0.0. Two pre-releases of the same numbers tie: beta2 is not
// newer than beta1, because the tag's own number is not compared.
TEST(ReleaseVersion, IsNewer) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.13", "1.0.12", true},
      {"1.1", "1.0.9", true},
      {"1.0.10", "1.0.9", true},
      {"1.0.12", "1.0.12", false},
      {"1.0", "1.0.0", false},
      {"1.0.0", "1.0", false},
      {"1.0.12.7", "1.0.12", false},
      {"v1.0.13", "1.0.12", true},
      {"v1.0.12", "1.0.12", false},
      {"1.0.12", "", true},
      {"", "0.0.0", false},
      // A pre-release is older than the release of its numbers, newer than the one before.
      {"1.2.3-beta2", "1.2.4", false},
      {"1.2.4", "1.2.3-beta2", true},
      {"1.2.3-beta2", "1.2.3", false},
      {"1.2.3", "1.2.3-beta2", true},
      {"1.2.3-beta2", "1.2.2", true},
      {"1.2.3-beta2", "1.2.3-beta1", false},
      {"2.0rc1", "1.9.9", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// A part without digits becomes zero, so x.7 reads as 0, 7, 0, and a leading v does not mark a
// pre-release.
TEST(ReleaseVersion, ParsesTheFirstRunOfDigitsOfEachPart) {
  EXPECT_EQ(parse_version("1.2.3-beta2").parts, (std::array<long long, 3>{1, 2, 3}));
  EXPECT_TRUE(parse_version("1.2.3-beta2").pre_release);
  EXPECT_EQ(parse_version(std::nullopt).parts, (std::array<long long, 3>{0, 0, 0}));
  EXPECT_EQ(parse_version("x.7").parts, (std::array<long long, 3>{0, 7, 0}));
  EXPECT_FALSE(parse_version("v1.0.12").pre_release);
  // The first part exceeds long long; parsing must still go on and read the second part correctly.
  EXPECT_EQ(parse_version("99999999999999999999999.1").parts[1], 1);
}

// Known machine names match in any case, as AMD64 shows; names without a mapping are passed
// through in lower case.
TEST(ReleaseVersion, DebianArchitectures) {
  struct Case {
    const char* machine;
    const char* arch;
  };
  const Case cases[] = {{"x86_64", "amd64"}, {"AMD64", "amd64"},   {"aarch64", "arm64"},
                        {"arm64", "arm64"},  {"armv7l", "armv7l"}, {"RISCV64", "riscv64"}};
  for (const Case& c : cases) EXPECT_EQ(deb_arch(c.machine), c.arch) << c.machine;
  // Without an argument the answer depends on the machine running the test, so only its presence
  // can be checked.
  EXPECT_FALSE(deb_arch().empty());
}

}  // namespace
}  // namespace corvale::release_version
