#pragma once
// Makers of blocks with every member spelled out, for the tests of the
// packed form and of reading it straight from stored JSON.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "document/document.hpp"

namespace dovu::sample_blocks {

inline constexpr std::optional<PaletteColor> none = std::nullopt;
inline constexpr std::uint64_t kFar = std::numeric_limits<std::uint64_t>::max();

inline Uuid id_of(std::uint8_t n) {
    Uuid::Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(n + i * 17);
    return Uuid(bytes);
}

inline Block text(TextStyle style, std::string body, BlockFormat format = {}, ColorSpans colors = {},
                  std::optional<std::string> language = std::nullopt) {
    return TextBlock{style, std::move(body), format, std::move(colors), std::move(language)};
}

inline Block image(std::uint8_t n, std::string name, std::string caption = "", std::uint8_t percent = 100,
                   std::optional<ImageSize> size = {}, ImageFormat format = ImageFormat::Png) {
    return Attachment{id_of(n), std::move(name), format, std::move(caption), percent, size};
}

}  // namespace dovu::sample_blocks
