#include "editor/images/images.hpp"

#include <algorithm>
#include <cmath>

namespace dovu::editor {

namespace {

std::uint16_t to_side(float value) {
    return static_cast<std::uint16_t>(std::clamp(std::round(value), 1.0f, 65535.0f));
}

}  // namespace

std::string image_element_id(std::string_view part, BlockId id) {
    std::string out(part);
    out += '-';
    out += std::to_string(id);
    return out;
}

ImageSize default_image_size(const Attachment& attachment, std::optional<std::pair<int, int>> natural) {
    const float w = natural ? static_cast<float>(natural->first) : static_cast<float>(kUnloadedImageWidth);
    const float h = natural ? static_cast<float>(natural->second) : static_cast<float>(kUnloadedImageHeight);
    float fit = std::min(720.0f / std::max(w, 1.0f), 1.0f);
    fit = std::min(420.0f / std::max(h, 1.0f), fit);
    const float percent = static_cast<float>(std::clamp<int>(attachment.size_percent, 25, 100));
    const float scale = percent * fit / 100.0f;
    return {to_side(w * scale), to_side(h * scale)};
}

ImageSize image_resize_size(const ImageResize& resize, float x, float y) {
    const float dx = x - resize.start_x;
    const float dy = y - resize.start_y;
    float width = resize.start_width;
    float height = resize.start_height;
    switch (resize.side) {
        case ResizeSide::Left:
        case ResizeSide::Right: {
            width = resize.side == ResizeSide::Left ? width - 2 * dx : width + 2 * dx;
            width = std::clamp(width, std::min(resize.start_width, 24.0f), std::max(resize.max_width, 24.0f));
            break;
        }
        case ResizeSide::Top:
        case ResizeSide::Bottom: {
            height = resize.side == ResizeSide::Top ? height - dy : height + dy;
            height = std::clamp(height, std::min(resize.start_height, 24.0f), 2400.0f);
            break;
        }
    }
    return {to_side(width), to_side(height)};
}

ImageSize shown_image_size(const Attachment& attachment, std::optional<std::pair<int, int>> natural,
                           const std::optional<ImageSize>& preview) {
    if (preview) return *preview;
    if (attachment.display_size) return *attachment.display_size;
    return default_image_size(attachment, natural);
}

}  // namespace dovu::editor
