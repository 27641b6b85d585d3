// The cache files of the outside services, replaced whole under a temporary name of each
// write's own, so two threads writing one file at once never share a half-written temporary
// file: a reader sees the old file or the new one, and the later write stands.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvale::cache_file {

// Makes the folder when missing; throws FileError when the file cannot be written.
void write_whole(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvale::cache_file
