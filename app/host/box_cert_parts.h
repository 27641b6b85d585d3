// What the naming and the issuing halves of box_cert share: a stored certificate as they read it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::box_cert::detail {

struct Stored {
  std::optional<double> not_after;  // epoch seconds
  std::vector<std::string> dns_names;
};

// The first certificate of PEM text (or of a PEM file), or absent when none parses.
std::optional<Stored> read_first_pem(std::string_view pem);
std::optional<Stored> read_first(const std::filesystem::path& path);

}  // namespace corvale::box_cert::detail
