/*
 * Checks how a Host header is reduced to a bare name, which names count as this machine's, and
 * what a refusal tells the visitor. The name is read first, then compared with IP literals and the
 * machine's names.
 */
#include "app/web/host_check.h"

#include <gtest/gtest.h>

namespace corvale::host_check {
namespace {

TEST(HostCheck, NamesOfHostHeaders) {
  struct Case {
    const char* header;
    std::optional<std::string> name;
  };
  // Case, outer spaces, a final dot, the port and IPv6 brackets are removed. A header with a
  // malformed port gives no name at all: 84770 is above the highest port, 65535.
  const Case cases[] = {
      {"Box.Example:8477", "box.example"},
      {" localhost. ", "localhost"},
      {"[::1]:8477", "::1"},
      {"[FE80::1]", "fe80::1"},
      {"10.0.0.2:80", "10.0.0.2"},
      {"", std::nullopt},
      {"box:", std::nullopt},
      {"box:84770", std::nullopt},
      {"box:1:2", std::nullopt},
      {"[box]:8477", std::nullopt},
      {"[::1]x", std::nullopt},
      {":8477", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(name_of(c.header), c.name) << c.header;
  EXPECT_TRUE(is_ip_literal("192.168.1.20"));
  EXPECT_TRUE(is_ip_literal("::ffff:10.0.0.2"));
  EXPECT_FALSE(is_ip_literal("192.168.1"));
  EXPECT_FALSE(is_ip_literal("0x7f.0.0.1"));
  EXPECT_FALSE(is_ip_literal("192.168.1.20.nip.io"));
}

TEST(HostCheck, MachineNamesWithAndWithoutLocal) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(machine_names("Den"), (Names{"localhost", "den", "den.local"}));
  EXPECT_EQ(machine_names("den.local"), (Names{"localhost", "den", "den.local"}));
  // A name with a domain is listed whole and cut at its first dot, each with and without .local.
  // "den.lan" therefore gives four names after localhost.
  EXPECT_EQ(machine_names("den.lan"), (Names{"localhost", "den.lan", "den.lan.local", "den", "den.local"}));
  EXPECT_EQ(machine_names(""), (Names{"localhost"}));
  EXPECT_EQ(machine_names("localhost"), (Names{"localhost", "localhost.local"}));
  const auto den = [] { return machine_names("den"); };
  EXPECT_TRUE(allowed("DEN.local:8477", den));
  EXPECT_FALSE(allowed("den.evil.example", den));
}

// IPv6 addresses get brackets, an IPv4 address mapped into IPv6 is shown in its plain form, an
// empty address becomes localhost, and port 0 is left out.
TEST(HostCheck, TheAddressToUse) {
  EXPECT_EQ(address_to_use("http", "192.168.1.20", 8477), "http://192.168.1.20:8477/");
  EXPECT_EQ(address_to_use("https", "::1", 8478), "https://[::1]:8478/");
  EXPECT_EQ(address_to_use("http", "::ffff:10.0.0.2", 8477), "http://10.0.0.2:8477/");
  EXPECT_EQ(address_to_use("http", "", 0), "http://localhost/");
  // The bracket is never closed, so no name can be read and the message uses a general phrase
  // instead of quoting one.
  EXPECT_EQ(refusal("[::1", "http://localhost:8477/"),
            "Corvale answers only at this computer's own addresses, and the name this request was sent to is not "
            "one of them, so the request was refused. Open http://localhost:8477/ instead.");
}

}  // namespace
}  // namespace corvale::host_check
