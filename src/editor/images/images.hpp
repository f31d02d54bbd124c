#pragma once
// Image blocks: the size an image is shown at, and resizing it by dragging a
// handle on one of its edges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "document/document.hpp"
#include "editor/block_input.hpp"

namespace dovu::editor {

// The size an image shows at before its file has been read (or when it
// cannot be).
inline constexpr std::uint16_t kUnloadedImageWidth = 480;
inline constexpr std::uint16_t kUnloadedImageHeight = 280;

// The natural size scaled to fit 720 × 420 (never enlarged), then by the
// attachment's size_percent (clamped to 25..100); each side rounded and kept
// within 1..65535. Without a natural size (not loaded) 480 × 280 is scaled.
ImageSize default_image_size(const Attachment& attachment, std::optional<std::pair<int, int>> natural);

// The element id of one part of an image block's view ("image-block",
// "image-frame", "open-image", "image-content", "remove-image") with the
// block's id, so that several images in one note stay apart:
// "image-frame-7".
std::string image_element_id(std::string_view part, BlockId id);

// The handle being dragged.
enum class ResizeSide : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// A resize in progress: where the press was, the frame's size and the row's
// width as laid out then, the handle, and the size shown while dragging.
struct ImageResize {
    BlockId block = 0;
    float start_x = 0;
    float start_y = 0;
    float start_width = 0;
    float start_height = 0;
    float max_width = 0;
    ResizeSide side = ResizeSide::Right;
    std::optional<ImageSize> preview;
};

// The size for the pointer at (x, y): a side handle changes the width by
// twice the pointer's move (the frame is centred), from min(start, 24) up to
// max(row width, 24); a top or bottom handle changes the height by the move,
// from min(start, 24) up to 2400. Rounded, kept within 1..65535.
ImageSize image_resize_size(const ImageResize& resize, float x, float y);

// What the image shows at now: the preview of a resize of this block, else
// the stored display size, else the default size.
ImageSize shown_image_size(const Attachment& attachment, std::optional<std::pair<int, int>> natural,
                           const std::optional<ImageSize>& preview);

}  // namespace dovu::editor
