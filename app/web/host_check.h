// Which names the service answers under. A page of another site whose name the attacker
// points at this machine (DNS rebinding) reaches the service with its own name in the Host
// header, so a request is answered only when its Host is an IP address literal, "localhost",
// one of this machine's own names, or absent. Pure functions; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::host_check {

// The name a Host header asks for: lower-cased, without its port, brackets or one trailing
// dot ("[::1]:8477" gives "::1"); absent when the header is not a host with an optional
// numeric port.
std::optional<std::string> name_of(std::string_view host_header);

// An IPv4 address in dotted form, or an IPv6 address (as name_of gives it, unbracketed).
bool is_ip_literal(std::string_view name);

// This machine's names from its host name: the name and, when it has dots, its first label,
// each with and without ".local"; "localhost" first. Lower-cased.
std::vector<std::string> machine_names(std::string_view host_name);

// Whether a request with this Host header (absent or empty: none was sent) is ours to
// answer: an IP literal, or one of the names `names` gives (compared without regard to
// case). They are asked for only past an IP literal: finding them costs a system call, and
// most requests name an address.
bool allowed(const std::optional<std::string>& host_header, const std::function<std::vector<std::string>()>& names);

// The address to open, for the refusal: `scheme`://`address`:`port`/, an IPv6 address in
// brackets and an IPv4-mapped one unwrapped; "localhost" when the address is unknown.
std::string address_to_use(std::string_view scheme, std::string_view address, int port);

// The sentence of a refused request that asked for `host_header`, naming `address` to open.
std::string refusal(std::string_view host_header, std::string_view address);

}  // namespace corvale::host_check
