/*
 * Picks the web port and words the start-up block without touching the network itself: the port
 * probes come in as functions, and the text depends only on the AddressBlock given. choose_port
 * answers with a port, a port and a notice, or an already-running message, and throws StartError
 * when start-up cannot go on. address_lines joins the block in printing order, taking the HTTPS
 * part from add_secure_lines and the sentence on who can reach the page from reach_sentence.
 */
#include "app/service/serve_start.h"

namespace corvale::serve_start {

namespace {

std::string web_address(std::string_view scheme, const std::string& host, int port) {
  return "  " + std::string(scheme) + "://" + host + ":" + std::to_string(port) + "/";
}

// With trusted_https set, the raw LAN addresses are left out and only the box name and localhost
// are listed. Otherwise a listener bound to one address gets just that line, as localhost need not
// reach it.
void add_secure_lines(const AddressBlock& block, std::vector<std::string>& lines) {
  const bool everywhere = binds_everywhere(block.bind);
  if (block.trusted_https) {
    lines.push_back(block.trusted_cert_present ? "Secure address (trusted certificate, no browser warning):"
                                               : "Secure address (still being set up, usually a minute):");
    // A box without its permanent name yet has no such address to offer.
    if (!block.box_name.empty()) lines.push_back(web_address("https", block.box_name, block.https_port));
    lines.push_back(web_address("https", "localhost", block.https_port));
    if (!block.trusted_cert_present) {
      lines.push_back("  Until it is ready these warn in the browser. The plain");
      lines.push_back("  address above works now and always.");
    }
    return;
  }
  lines.push_back("Secure address (accept the certificate once):");
  if (!everywhere) {
    lines.push_back(web_address("https", block.bind, block.https_port));
    return;
  }
  for (const auto& address : block.lan_addresses) lines.push_back(web_address("https", address, block.https_port));
  lines.push_back(web_address("https", "localhost", block.https_port));
}

std::string reach_sentence(const AddressBlock& block) {
  if (block.login) {
    return std::string("Reachable on your LAN, behind a login") +
           (block.second_factor ? " and a second factor." : ".") +
           " The wall display opens without one unless you locked it.";
  }
  return std::string("Reachable by anything on your LAN with no login. The page shows your yard's GPS coordinates") +
         (block.control_enabled ? ", and the controls start/stop recording." : ".") +
         " A login can be switched on under Settings.";
}

}  // namespace

// The order of the checks matters: ours is asked before port_given, so a second copy started with
// --port ends with already_running, not a StartError. With 8000 held by another program and no
// --port, 8001 to 8039 are tried in turn; if 8001 is busy and 8002 free, the result is 8002 with a
// notice.
PortChoice choose_port(int port, bool port_given, const std::function<bool(int)>& free,
                       const std::function<bool(int)>& ours) {
  if (free(port)) return {port, std::nullopt, std::nullopt};
  if (ours(port)) {
    return {port, std::nullopt, "Corvale is already running. Open http://localhost:" + std::to_string(port) + "/"};
  }
  if (port_given) {
    throw StartError("Port " + std::to_string(port) +
                     " is in use and this copy was told to use that port, so it will not move to another one. "
                     "Whatever is holding it has to stop first; if this is a service it will try again shortly.");
  }
  for (int candidate = port + 1; candidate <= port + PORT_SPAN; ++candidate) {
    if (!free(candidate)) continue;
    return {candidate,
            "Port " + std::to_string(port) + " is already in use — using " + std::to_string(candidate) + " instead.",
            std::nullopt};
  }
  throw StartError("No free port between " + std::to_string(port) + " and " + std::to_string(port + PORT_SPAN) +
                   ". Pass --port with one you know is free.");
}

bool binds_everywhere(const std::string& bind) { return bind.empty() || bind == "0.0.0.0"; }

std::vector<std::string> address_lines(const AddressBlock& block) {
  std::vector<std::string> lines;
  const bool everywhere = binds_everywhere(block.bind);
  lines.push_back("Serving " + block.database + " on port " + std::to_string(block.port));
  if (everywhere) {
    for (const auto& address : block.lan_addresses) lines.push_back(web_address("http", address, block.port));
    lines.push_back(web_address("http", "localhost", block.port));
  } else {
    lines.push_back(web_address("http", block.bind, block.port));
  }
  // Has to follow the plain addresses, because the text for a pending certificate points back to
  // the plain address above it.
  if (block.https) add_secure_lines(block, lines);
  lines.push_back("");
  // no_control is tested before the sign-in hint, so a run with --no-control is not told to sign
  // in. With control enabled but no recording labels, none of these lines appears.
  if (block.control_enabled) {
    for (const auto& label : block.recording_labels)
      lines.push_back("Recording " + label + " through your Yarbo account");
  } else if (block.no_control) {
    lines.push_back("Recording controls disabled (--no-control).");
  } else {
    lines.push_back("Not signed in yet — open the address above to sign in to Yarbo.");
  }
  // Both forms of the sentence speak of the whole LAN, so a listener bound to one address gets
  // neither.
  if (everywhere) lines.push_back(reach_sentence(block));
  lines.push_back("Ctrl-C to stop.");
  return lines;
}

}  // namespace corvale::serve_start
