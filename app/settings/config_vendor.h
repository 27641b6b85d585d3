// Every built-in address and bearer token of an outside service that the settings name,
// in one place. The committed values are placeholders on reserved example domains and
// tokens that open nothing; a release build supplies the real ones as compile definitions
// (-DCORVALE_MANIFEST_BASE="..." and so on). Tests never reach any of these addresses.
#pragma once

#include <array>
#include <string_view>

// CORVALE_MANIFEST_BASE always comes from the build: a CMake option of that name.
#ifndef CORVALE_MANIFEST_HOST
#define CORVALE_MANIFEST_HOST "corvale.example"
#endif
#ifndef CORVALE_WWW_MANIFEST_HOST
#define CORVALE_WWW_MANIFEST_HOST "www.corvale.example"
#endif
#ifndef CORVALE_LEGACY_MANIFEST_LOCATION
#define CORVALE_LEGACY_MANIFEST_LOCATION "code-host.example/corvale/corvale/main/releases/"
#endif
#ifndef CORVALE_WEB_URL
#define CORVALE_WEB_URL "https://corvale.example"
#endif
#ifndef CORVALE_ANYWHERE_URL
#define CORVALE_ANYWHERE_URL "https://anywhere.corvale.example"
#endif
#ifndef CORVALE_NOTICE_URL
#define CORVALE_NOTICE_URL "https://corvale.example/api/notice"
#endif
#ifndef CORVALE_BOX_CERT_URL
#define CORVALE_BOX_CERT_URL "https://corvale.example/api/box-cert"
#endif
#ifndef CORVALE_BOX_IP_URL
#define CORVALE_BOX_IP_URL "https://corvale.example/api/box-ip"
#endif
#ifndef CORVALE_SUPPORT_URL
#define CORVALE_SUPPORT_URL "https://corvale.example/api/support"
#endif
#ifndef CORVALE_BOX_CERT_TOKEN
#define CORVALE_BOX_CERT_TOKEN "cv-example-00000000"
#endif
#ifndef CORVALE_SUPPORT_TOKEN
#define CORVALE_SUPPORT_TOKEN "cv-example-00000000"
#endif
#ifndef CORVALE_SUPPORT_PAGE_URL
#define CORVALE_SUPPORT_PAGE_URL "https://corvale.example/support"
#endif
#ifndef CORVALE_SUPPORT_EMAIL
#define CORVALE_SUPPORT_EMAIL "support@corvale.example"
#endif
#ifndef CORVALE_TELEMETRY_URL
#define CORVALE_TELEMETRY_URL "https://corvale.example/api/telemetry"
#endif
#ifndef CORVALE_BOX_DOMAIN
#define CORVALE_BOX_DOMAIN "box.corvale.example"
#endif
#ifndef CORVALE_PUBLISHER
#define CORVALE_PUBLISHER "Corvale HQ"
#endif
#ifndef CORVALE_TEAM_ID
#define CORVALE_TEAM_ID "CV7Q2H9K4M"
#endif
#ifndef CORVALE_DEFAULT_NTFY_SERVER
#define CORVALE_DEFAULT_NTFY_SERVER "https://ntfy.sh"
#endif
#ifndef CORVALE_USGS_IMAGERY_URL
#define CORVALE_USGS_IMAGERY_URL "https://imagery.nationalmap.gov"
#endif
#ifndef CORVALE_GOOGLE_MAPS_URL
#define CORVALE_GOOGLE_MAPS_URL "https://maps.googleapis.com"
#endif

namespace corvale::config {

// Release manifests: the folder they sit in (ending in "/") and the only hosts an owner's
// manifest override may name.
inline constexpr std::string_view MANIFEST_BASE = CORVALE_MANIFEST_BASE;
inline constexpr std::array<std::string_view, 2> MANIFEST_HOSTS = {CORVALE_MANIFEST_HOST, CORVALE_WWW_MANIFEST_HOST};

// Where manifests were once fetched from: an override still naming it is stale and ignored.
inline constexpr std::string_view LEGACY_MANIFEST_LOCATION = CORVALE_LEGACY_MANIFEST_LOCATION;

// The product's own web site; its download page is WEB_URL + "/download".
inline constexpr std::string_view WEB_URL = CORVALE_WEB_URL;

// The hosted edition's portal, the base of the move protocol.
inline constexpr std::string_view ANYWHERE_URL = CORVALE_ANYWHERE_URL;
inline constexpr std::string_view NOTICE_URL = CORVALE_NOTICE_URL;

// The per-box trusted certificate and the box's LAN address report share BOX_CERT_TOKEN;
// diagnostics reports go to SUPPORT_URL with SUPPORT_TOKEN. The tokens are only the defaults of
// the settings `box_cert_token` and `support_token`, which are secrets like every credential.
inline constexpr std::string_view BOX_CERT_URL = CORVALE_BOX_CERT_URL;
inline constexpr std::string_view BOX_IP_URL = CORVALE_BOX_IP_URL;
inline constexpr std::string_view SUPPORT_URL = CORVALE_SUPPORT_URL;
inline constexpr std::string_view BOX_CERT_TOKEN = CORVALE_BOX_CERT_TOKEN;
inline constexpr std::string_view SUPPORT_TOKEN = CORVALE_SUPPORT_TOKEN;

// Where the settings page sends an owner who wants help from a person.
inline constexpr std::string_view SUPPORT_PAGE_URL = CORVALE_SUPPORT_PAGE_URL;
inline constexpr std::string_view SUPPORT_EMAIL = CORVALE_SUPPORT_EMAIL;

// The anonymous usage report's endpoint, used when the `telemetry_url` setting is empty.
inline constexpr std::string_view TELEMETRY_URL = CORVALE_TELEMETRY_URL;

// The DNS zone under which every box has its permanent secure name (<box hash>.<zone>).
inline constexpr std::string_view BOX_DOMAIN = CORVALE_BOX_DOMAIN;

// The signing identities a downloaded installer must carry: the organisation on the Windows
// installer's Authenticode certificate, and the Apple developer team of the macOS package.
inline constexpr std::string_view PUBLISHER = CORVALE_PUBLISHER;
inline constexpr std::string_view TEAM_ID = CORVALE_TEAM_ID;

// The public image services of the aerial photo, the defaults of `aerial_usgs_url` and
// `aerial_google_url`.
inline constexpr std::string_view USGS_IMAGERY_URL = CORVALE_USGS_IMAGERY_URL;
inline constexpr std::string_view GOOGLE_MAPS_URL = CORVALE_GOOGLE_MAPS_URL;

// The public ntfy server, the default of the `ntfy_server` setting.
inline constexpr std::string_view DEFAULT_NTFY_SERVER = CORVALE_DEFAULT_NTFY_SERVER;

// Whether an address (a URL, a host or a mail address) still names one of the reserved example
// hosts the committed placeholders use (a host under .example or .invalid): a vendor feature
// reaching it is off in this build, since every call could only fail on a name that does not
// exist.
constexpr bool is_placeholder(std::string_view address) {
  std::string_view host = address;
  if (const std::size_t scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  host = host.substr(0, host.find(':'));
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto under = [host](std::string_view zone) {
    if (host.size() < zone.size()) return false;
    const std::string_view tail = host.substr(host.size() - zone.size());
    for (std::size_t i = 0; i < zone.size(); ++i) {
      const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
      if (c != zone[i]) return false;
    }
    return host.size() == zone.size() || host[host.size() - zone.size() - 1] == '.';
  };
  return !host.empty() && (under("example") || under("invalid"));
}

}  // namespace corvale::config
