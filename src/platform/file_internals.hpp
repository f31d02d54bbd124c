#pragma once
// Internal to the platform layer's file code: the helpers that the path
// functions and the handles share.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace dovu::platform::detail {

// The entries of the open folder `dfd`, which the listing takes over (it is
// closed whatever happens).
// With `with_times` false the modification times stay 0 and an entry's
// status is read only where the listing does not tell its type.
Result<std::vector<DirEntry>> list_open_directory(int dfd, const std::filesystem::path& folder,
                                                  bool with_times = true);

// Reads what is left of `fd` into `out`, at most `max_bytes` in all; false
// (with errno) on a read error, and `too_large` when more bytes follow.
bool read_all(int fd, std::string& out, std::size_t max_bytes, bool& too_large);

}  // namespace dovu::platform::detail
