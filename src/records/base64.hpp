#pragma once
// Strict base64 codecs.
//
// Two forms are used and never mixed:
//  - URL-safe alphabet ("-" and "_") without padding: keys, certificates,
//    signatures and the payload of invitation codes;
//  - the standard alphabet ("+" and "/") padded with "=" to a multiple of four
//    characters: image data and plug-in resources.
//
// Both decoders accept exactly what their encoder produces: no white space,
// no characters of the other alphabet, no missing or extra padding, no
// padding in the URL-safe form, and no non-zero unused bits in the last
// character. The error texts name the offset of the offending character and
// never repeat the input.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace dovu {

// URL-safe alphabet without padding.
std::string encode_base64url(std::span<const std::uint8_t> bytes);
std::string encode_base64url(std::string_view bytes);
// The decoded bytes, or a failure naming the fault and its offset.
Result<std::string> decode_base64url(std::string_view text);

// Standard alphabet with "=" padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);
Result<std::string> decode_base64(std::string_view text);

}  // namespace dovu
