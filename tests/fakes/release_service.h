// The vendor's release service for tests of the root-side update: the test CA, the fake vendor
// on loopback, a fresh signing key, and the update's options aimed at all three, with the
// package handed to a recording installer instead of apt-get. One test's; not thread-safe.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/digest.h"
#include "app/base/json.h"
#include "pkgrenew/apply_update.h"
#include "tests/fakes/fake_vendor.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/test_ca.h"
#include "tests/fakes/test_signing_key.h"

namespace corvale::testing {

// What the recording installer was handed.
struct Installed {
  std::filesystem::path path;
  std::string bytes;
  unsigned mode = 0;
};

class ReleaseService {
 public:
  ReleaseService() {
    options.channels = {{"stable", vendor.url("/releases/latest.json")},
                        {"testing", vendor.url("/releases/testing.json")},
                        {"internal", vendor.url("/releases/internal.json")}};
    options.download_prefix = vendor.url(FakeVendor::DOWNLOADS);
    options.public_key = key.public_hex();
    options.fetch.ca_file = ca.cert_file().string();
    options.arch = [] { return std::string("amd64"); };
    options.is_root = [] { return true; };
    options.staging_parent = staging.path();
    options.installer = [this](const std::filesystem::path& package) {
      std::ifstream file(package, std::ios::binary);
      struct stat info {};
      ::stat(package.c_str(), &info);
      installed.push_back({package, std::string(std::istreambuf_iterator<char>(file), {}), info.st_mode & 07777u});
    };
  }

  // The package `bytes` published at DOWNLOADS + name, signed and with its checksum; answers
  // the manifest's linux entry for it.
  Json package(const std::string& name, const std::string& bytes) {
    vendor.publish(std::string(FakeVendor::DOWNLOADS) + name, HttpReply::text(bytes));
    return {{"url", vendor.url(std::string(FakeVendor::DOWNLOADS) + name)},
            {"sha256", digest::sha256_hex(bytes)},
            {"signature", key.sign_hex(bytes)}};
  }
  // The channel manifest `file` (latest.json …) offering `version` with these linux entries.
  void manifest(const std::string& file, const std::string& version, const Json& linux_entries) {
    Json document = {
        {"version", version}, {"url", "https://corvale.example/corvale-setup.exe"}, {"linux", linux_entries}};
    vendor.publish(std::string(FakeVendor::RELEASES) + file, HttpReply::json(document));
  }
  std::size_t requests(const std::string& path) { return vendor.server().count("GET", path); }
  bool staging_empty() const { return std::filesystem::is_empty(staging.path()); }

  TempDir folder;
  TempDir staging;
  TestCa ca{folder.path()};
  FakeVendor vendor{ca};
  TestSigningKey key;
  pkgrenew::Options options;
  std::vector<Installed> installed;
};

}  // namespace corvale::testing
