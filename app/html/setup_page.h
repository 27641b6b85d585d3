// The settings page at /setup: one document with its data inlined, driven by its own script
// against the JSON routes. The payload carries the settings only in their public form, so no
// stored secret reaches the browser; every value inside the script goes through script_json.
// Pure functions over their inputs, safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "app/base/json.h"
#include "app/settings/config.h"

namespace corvale::setup_page {

// What the page shows beyond the settings themselves.
struct Page {
  config::Settings settings;
  std::vector<std::string> lan_urls;        // http://<address>:<port>/ per LAN address
  std::vector<std::string> https_lan_urls;  // the same over HTTPS; empty when HTTPS is off
  std::string data_dir;
  std::string version;
  std::string secure_url;  // the box's trusted address, empty when there is none
  Json secure_state;       // the box certificate's status; null or not an object reads as {}
  std::vector<std::string> public_networks;
  // Whether the per-box trusted certificate's services exist in this build.
  bool trusted_cert_in_build = true;
};

// The object the page script reads as PAGE.
Json payload(const Page& page);

// The whole page; the version goes in escaped.
std::string render(const Page& page);

}  // namespace corvale::setup_page
