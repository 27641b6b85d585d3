/*
 * Checks the two decisions made before the service starts to answer: which port to use, and what
 * the start-up text says. Both work on values handed in, with port checks given as callbacks, so
 * no socket is opened here. choose_port returns a port, a notice that a copy is already running,
 * or throws StartError; address_lines turns the filled-in block into lines in a fixed order, which
 * is why the tests can address them by index.
 */
#include "app/service/serve_start.h"

#include <gtest/gtest.h>

#include <set>

namespace corvale::serve_start {
namespace {

TEST(PortChoice, Table) {
  struct Case {
    std::set<int> taken;
    std::set<int> ours;
    bool given;
    int port;
    std::string outcome;  // "port:N", "running", or the error's first words
  };
  // A port that was not asked for by name may move: with 8477 to 8479 taken the answer is 8480. A
  // port given explicitly does not move and ends in an error, unless the one holding it is our own
  // copy, which counts as running either way.
  const Case cases[] = {
      {{}, {}, false, 8477, "port:8477"},
      {{8477}, {}, false, 8477, "port:8478"},
      {{8477, 8478, 8479}, {}, false, 8477, "port:8480"},
      {{8477}, {8477}, false, 8477, "running"},
      {{8477}, {8477}, true, 8477, "running"},
      {{8477}, {}, true, 8477, "Port 8477 is in use and this copy was told"},
      {{}, {}, true, 8477, "port:8477"},
  };
  for (const Case& c : cases) {
    const auto free = [&c](int port) { return !c.taken.contains(port); };
    const auto ours = [&c](int port) { return c.ours.contains(port); };
    std::string outcome;
    try {
      const PortChoice choice = choose_port(c.port, c.given, free, ours);
      outcome = choice.already_running ? "running" : "port:" + std::to_string(choice.port);
      if (choice.port != c.port && !choice.already_running) {
        EXPECT_EQ(*choice.notice, "Port 8477 is already in use — using " + std::to_string(choice.port) + " instead.");
      }
      if (choice.already_running) {
        EXPECT_EQ(*choice.already_running, "Corvale is already running. Open http://localhost:8477/");
      }
    } catch (const StartError& e) {
      // The expected error text in the table is exactly 42 characters long, so the message is cut
      // there; the comparison below caps shorter outcomes such as "running" at their own length.
      outcome = std::string(e.what()).substr(0, 42);
    }
    EXPECT_EQ(outcome, c.outcome.substr(0, std::min<std::size_t>(c.outcome.size(), 42)));
  }
  std::set<int> all;
  // Takes the whole range the search covers, so it has nothing left to offer. The message names
  // 8516, which is 8477 + 39, as the last port.
  for (int p = 8477; p <= 8477 + PORT_SPAN; ++p) all.insert(p);
  try {
    choose_port(
        8477, false, [&all](int p) { return !all.contains(p); }, [](int) { return false; });
    FAIL();
  } catch (const StartError& e) {
    EXPECT_STREQ(e.what(), "No free port between 8477 and 8516. Pass --port with one you know is free.");
  }
  // The end of the range belongs to the search: with 8516 alone free, it is found.
  EXPECT_EQ(choose_port(
                8477, false, [](int p) { return p == 8516; }, [](int) { return false; })
                .port,
            8516);
}

TEST(AddressBlock, FreshInstallOnEveryInterface) {
  AddressBlock block;
  block.database = "/data/corvale.db";
  block.port = 8477;
  block.lan_addresses = {"192.168.1.20"};
  block.https = true;
  block.https_port = 8478;
  const std::vector<std::string> expected = {
      "Serving /data/corvale.db on port 8477",
      "  http://192.168.1.20:8477/",
      "  http://localhost:8477/",
      "Secure address (accept the certificate once):",
      "  https://192.168.1.20:8478/",
      "  https://localhost:8478/",
      "",
      "Not signed in yet — open the address above to sign in to Yarbo.",
      "Reachable by anything on your LAN with no login. The page shows your yard's GPS coordinates. A login can be "
      "switched on under Settings.",
      "Ctrl-C to stop.",
  };
  // bind is left at its default, so the LAN address comes first and localhost second, and the
  // secure lines repeat that order with the other port.
  EXPECT_EQ(address_lines(block), expected);
}

TEST(AddressBlock, TrustedNameRecordingAndLogin) {
  AddressBlock block;
  block.database = "x.db";
  block.port = 8480;
  // An empty bind is still treated as listening everywhere. With no LAN addresses known, localhost
  // is the first line, while the box name leads the secure ones.
  block.bind = "";
  block.https = true;
  block.https_port = 8481;
  block.trusted_https = true;
  block.box_name = "abc.box.example";
  block.control_enabled = true;
  block.recording_labels = {"Mower", "SN2"};
  block.login = true;
  block.second_factor = true;
  auto lines = address_lines(block);
  EXPECT_EQ(lines[1], "  http://localhost:8480/");
  EXPECT_EQ(lines[2], "Secure address (still being set up, usually a minute):");
  EXPECT_EQ(lines[3], "  https://abc.box.example:8481/");
  EXPECT_EQ(lines[5], "  Until it is ready these warn in the browser. The plain");
  EXPECT_EQ(lines[8], "Recording Mower through your Yarbo account");
  EXPECT_EQ(lines[9], "Recording SN2 through your Yarbo account");
  EXPECT_EQ(lines[10],
            "Reachable on your LAN, behind a login and a second factor. The wall display opens without one "
            "unless you locked it.");
  // With the certificate present the setup hints go, and the loopback bind drops the LAN
  // reachability text although a login is set. Switching control off replaces the recording lines,
  // so the labels no longer appear.
  block.trusted_cert_present = true;
  block.bind = "127.0.0.1";
  block.control_enabled = false;
  block.no_control = true;
  lines = address_lines(block);
  EXPECT_EQ(lines, (std::vector<std::string>{"Serving x.db on port 8480", "  http://127.0.0.1:8480/",
                                             "Secure address (trusted certificate, no browser warning):",
                                             "  https://abc.box.example:8481/", "  https://localhost:8481/", "",
                                             "Recording controls disabled (--no-control).", "Ctrl-C to stop."}));
  // Without trusted HTTPS the box name is not shown, even though it is still set; the secure line
  // falls back to the bind address.
  block.trusted_https = false;
  lines = address_lines(block);
  EXPECT_EQ(lines[3], "  https://127.0.0.1:8481/");
}

}  // namespace
}  // namespace corvale::serve_start
