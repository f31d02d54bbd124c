#pragma once
// SHA-256 of a byte string, as raw bytes or as lower-case hex.

#include <array>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace dovu {

using Sha256 = std::array<unsigned char, 32>;

Result<Sha256> sha256(std::string_view bytes);
// 64 lower-case hex digits.
Result<std::string> sha256_hex(std::string_view bytes);
std::string hex_lower(const unsigned char* bytes, std::size_t size);

}  // namespace dovu
