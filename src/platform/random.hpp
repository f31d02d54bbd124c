#pragma once
// Random bytes from the kernel's generator (getrandom). These never fail: when
// no secure randomness can be had at all the process aborts rather than carry
// on with guessable identifiers or keys.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "json/uuid.hpp"

namespace dovu::platform {

void fill_random(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_bytes(std::size_t n);

// 16 random bytes with the version (4) and variant (RFC 4122) bits set.
std::array<std::uint8_t, 16> random_uuid_v4_bytes();

// A random version 4 UUID.
Uuid new_uuid_v4();

// `n` characters drawn uniformly from [a-zA-Z0-9].
std::string random_alphanumeric(std::size_t n);

}  // namespace dovu::platform
