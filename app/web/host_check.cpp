/*
 * Decides whether a Host header names this machine, and words the refusal when it does not. The
 * header is first reduced to a bare lower-case name; an IP literal then passes at once, and
 * another name must be in the list the caller supplies, which machine_names can build. For a
 * refused request the same parsing finds the name to quote beside the address to open. Nothing is
 * kept between calls.
 */
#include "app/web/host_check.h"

#include <arpa/inet.h>

#include <algorithm>

#include "app/web/web.h"

namespace corvale::host_check {

namespace {

bool is_port(std::string_view text) {
  // At most five characters, all digits, keep stoi from throwing; 65535 passes and 65536 does not.
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoi(std::string(text)) <= 65535;
}

}  // namespace

std::optional<std::string> name_of(std::string_view host_header) {
  const std::string host = web::lower(web::trim(host_header));
  if (host.empty()) return std::nullopt;
  std::string name;
  std::string_view rest;
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos) return std::nullopt;
    name = host.substr(1, close - 1);
    rest = std::string_view(host).substr(close + 1);
    if (!is_ip_literal(name)) return std::nullopt;
  } else {
    const auto colon = host.find(':');
    name = host.substr(0, colon);
    rest = colon == std::string::npos ? std::string_view() : std::string_view(host).substr(colon);
  }
  // Only a colon and a port may follow the name. An unbracketed ::1 splits at its first colon into
  // an empty name and the rest ::1, whose port text :1 fails here.
  if (!rest.empty() && (rest.front() != ':' || !is_port(rest.substr(1)))) return std::nullopt;
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return std::nullopt;
  return name;
}

bool is_ip_literal(std::string_view name) {
  const std::string text(name);
  unsigned char bytes[16];
  if (text.find(':') != std::string::npos) return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
  return inet_pton(AF_INET, text.c_str(), bytes) == 1;
}

std::vector<std::string> machine_names(std::string_view host_name) {
  std::vector<std::string> names{"localhost"};
  auto add = [&names](const std::string& name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  std::string full = web::lower(web::trim(host_name));
  if (!full.empty() && full.back() == '.') full.pop_back();
  if (full.empty()) return names;
  const std::string first_label = full.substr(0, full.find('.'));
  // Box.lan gives localhost, box.lan, box.lan.local, box and box.local. For box.local both rounds
  // yield the same two names, and add drops the repeats.
  for (const std::string& name : {full, first_label}) {
    const std::string bare = name.ends_with(".local") ? name.substr(0, name.size() - 6) : name;
    add(bare);
    add(bare + ".local");
  }
  return names;
}

bool allowed(const std::optional<std::string>& host_header, const std::function<std::vector<std::string>()>& names) {
  if (!host_header || web::trim(*host_header).empty()) return true;
  const auto name = name_of(*host_header);
  if (!name) return false;
  if (is_ip_literal(*name)) return true;
  const std::vector<std::string> own = names();
  return std::any_of(own.begin(), own.end(), [&name](const std::string& one) { return web::lower(one) == *name; });
}

std::string address_to_use(std::string_view scheme, std::string_view address, int port) {
  std::string host(address);
  if (host.starts_with("::ffff:") && host.find('.') != std::string::npos) host = host.substr(7);
  if (host.empty()) host = "localhost";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string text = std::string(scheme) + "://" + host;
  if (port > 0) text += ":" + std::to_string(port);
  return text + "/";
}

std::string refusal(std::string_view host_header, std::string_view address) {
  const auto name = name_of(host_header);
  // A header that name_of cannot parse is not quoted back.
  const std::string which = name ? "\"" + *name + "\" is" : "the name this request was sent to is";
  return "Corvale answers only at this computer's own addresses, and " + which +
         " not one of them, so the request was refused. Open " + std::string(address) + " instead.";
}

}  // namespace corvale::host_check
