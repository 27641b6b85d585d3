/*
 * Checks the gate that decides whether the program may contact its servers. A Gate takes an
 * environment lookup and a framework probe as arguments, so the table and logging tests can pose
 * as a real install or a CI run from inside a test process. The last test uses the free functions
 * and a default Reach, which look at the real process, so its result depends on the environment
 * the tests are started in.
 */
#include "app/host/phonehome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "tests/fakes/log_capture.h"

namespace corvale::phonehome {
namespace {

using testing::LogCapture;

// The map moves into the closure, so the lookup owns its variables. A missing name gives nullopt
// while a variable set to nothing gives an empty string.
Environment environment_of(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(PhoneHomeGate, RefusesTestAndBuildRunsUnlessOverridden) {
  struct Case {
    const char* what;
    std::map<std::string, std::string, std::less<>> variables;
    bool framework;
    bool allowed;
  };
  // An empty CI counts as unset, so the gate stays open. The override outranks both the variables
  // and a loaded framework, but "yes" does not count as "1".
  const std::vector<Case> cases = {
      {"a real install", {}, false, true},
      {"CI", {{"CI", "true"}}, false, false},
      {"TF_BUILD", {{"TF_BUILD", "True"}}, false, false},
      {"GITHUB_ACTIONS", {{"GITHUB_ACTIONS", "true"}}, false, false},
      {"BUILD_BUILDID", {{"BUILD_BUILDID", "42"}}, false, false},
      {"an empty CI", {{"CI", ""}}, false, true},
      {"the test runner's marker", {{"CORVALE_TEST_RUN", "1"}}, false, false},
      {"a loaded test framework", {}, true, false},
      {"the override", {{"CI", "true"}, {"CORVALE_ALLOW_PHONE_HOME", "1"}}, true, true},
      {"an override other than 1", {{"CI", "true"}, {"CORVALE_ALLOW_PHONE_HOME", "yes"}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gate gate(environment_of(c.variables), [&c] { return c.framework; });
    EXPECT_EQ(gate.allowed("telemetry"), c.allowed);
  }
}

TEST(PhoneHomeGate, LogsTheFirstRefusalOnlyAndAllowsEveryCallWithTheOverride) {
  LogCapture log;
  Gate refusing(environment_of({{"CI", "true"}}), nullptr);
  EXPECT_FALSE(refusing.allowed("certificate issuance"));
  EXPECT_FALSE(refusing.allowed("IP report"));
  EXPECT_FALSE(refusing.allowed("telemetry"));
  EXPECT_EQ(log.count("not contacting our servers from a test run"), 1u) << log.text();
  EXPECT_TRUE(log.contains("(certificate issuance and anything after it); set CORVALE_ALLOW_PHONE_HOME=1"));

  Gate overridden(environment_of({{"CI", "true"}, {"CORVALE_ALLOW_PHONE_HOME", "1"}}), nullptr);
  for (const char* what : {"certificate issuance", "IP report", "telemetry"}) EXPECT_TRUE(overridden.allowed(what));
  // Both gates write to the same capture, so a count still at 1 means the three overridden calls
  // logged no refusal.
  EXPECT_EQ(log.count("not contacting our servers"), 1u);
}

TEST(PhoneHomeGate, TheProcessGateKnowsItRunsUnderTest) {
  // Test mains mark the framework; the runner sets its variable too.
  EXPECT_TRUE(under_test());
  // With the override set in the real environment the refusals below would turn into permissions,
  // so the test stops here.
  ASSERT_EQ(std::getenv("CORVALE_ALLOW_PHONE_HOME"), nullptr);
  EXPECT_FALSE(allowed("telemetry"));
  EXPECT_FALSE(Reach{}.allows("IP report"));
  const Reach injected{.gate = [](std::string_view) { return true; }, .ca_file = ""};
  EXPECT_TRUE(injected.allows("IP report"));
}

}  // namespace
}  // namespace corvale::phonehome
