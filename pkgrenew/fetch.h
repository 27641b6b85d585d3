// The root-side update's HTTP GET: User-Agent "corvale-update" and no other header of its own,
// redirects followed only to https://, a size cap, and every failure (an HTTP error status
// included) refused as "could not reach the update service (…)". Safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "pkgrenew/constants.h"

namespace pkgrenew {

struct FetchOptions {
  std::size_t max_bytes = MAX_BYTES;  // a body over this refuses as implausibly large
  std::string ca_file = {};           // trusted roots; empty: the HTTP client's default
};

// The whole body.
std::string fetch(const std::string& url, double timeout, const FetchOptions& options = {});

// The body handed to `sink` piece by piece as it arrives; a refusal may come after some pieces,
// so the caller throws away what it kept.
void fetch_into(const std::string& url, double timeout, const std::function<void(std::string_view)>& sink,
                const FetchOptions& options = {});

}  // namespace pkgrenew
