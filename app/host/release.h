// One release of a channel's manifest, as the release checker parsed it, and the update
// family's owner-facing failure. Plain values; every text is the manifest's value as text,
// empty when it was missing or empty.
#pragma once

#include <string>
#include <string_view>

#include "app/base/errors.h"

namespace corvale::host {

// An update that could not be fetched, verified or handed over; what() is shown to the owner
// unchanged.
class UpdateError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "update_error"; }
};

struct Release {
  std::string version;
  std::string url;  // the Windows installer; the release's link when notes_url is empty
  std::string sha256;
  bool is_signed = false;  // the manifest's `signed` flag
  std::string notes_url;
  long long schema = 0;  // the recording schema this release reads and writes
  std::string source_url;
  std::string source_sha256;
  std::string pkg_url;  // macOS
  std::string pkg_sha256;
  std::string deb_url;  // the linux entry for this machine's architecture
  std::string deb_sha256;
  std::string deb_signature;
  std::string manifest_url = {};  // where the manifest was read from
};

}  // namespace corvale::host
