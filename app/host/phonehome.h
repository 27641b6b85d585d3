// The outbound-call gate: every call that writes state at the vendor's services (certificate
// issuance, the address report, the usage report) asks allowed() first, which refuses when the
// process looks like a test or build run, so no test asks for a real certificate, publishes a
// DNS record or counts as an install. CORVALE_ALLOW_PHONE_HOME=1 allows every call. The first
// refusal of a process is logged at info level, later ones are silent. Safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::phonehome {

inline constexpr std::string_view OVERRIDE_VARIABLE = "CORVALE_ALLOW_PHONE_HOME";
// Set by the test runner for every test it starts.
inline constexpr std::string_view TEST_RUN_VARIABLE = "CORVALE_TEST_RUN";
// Build services set one of these to a non-empty value.
inline constexpr std::array<std::string_view, 4> BUILD_VARIABLES = {"CI", "TF_BUILD", "GITHUB_ACTIONS",
                                                                    "BUILD_BUILDID"};

// An environment variable's value, or absent.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// One gate over an environment; the process has one over its own (allowed() below), tests make
// their own.
class Gate {
 public:
  // `framework_loaded`: a test framework runs this process.
  Gate(Environment environment, std::function<bool()> framework_loaded);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  bool under_test() const;
  // `what` names the call in the refusal's log line ("telemetry", "IP report" ...).
  bool allowed(std::string_view what);

 private:
  Environment environment_;
  std::function<bool()> framework_loaded_;
  std::atomic<bool> refusal_logged_{false};
};

// Test mains call this before running any test: a test framework is loaded.
void mark_test_framework();

// The process's gate, over the process's environment.
Gate& process_gate();
bool under_test();
bool allowed(std::string_view what);

// How a call to a vendor service is asked for and trusted; the defaults are the process's own.
struct Reach {
  std::function<bool(std::string_view what)> gate = nullptr;  // null: allowed() above
  std::string ca_file;                                        // empty: the process's trusted roots

  bool allows(std::string_view what) const { return gate ? gate(what) : allowed(what); }
};

}  // namespace corvale::phonehome
