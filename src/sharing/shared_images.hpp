#pragma once
// Image files as they travel between host and guest: a file read into its
// wire form (standard base64), received data checked against its declared
// format and written to a temporary file in the attachments folder, and the
// images a guest's save must carry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.hpp"
#include "error/error.hpp"
#include "platform/files.hpp"
#include "records/sharing_records.hpp"

namespace dovu::sharing {

struct ImageHeader {
    ImageFormat format = ImageFormat::Png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The format recognised from the leading bytes (PNG, JPEG, WebP, GIF), or none.
std::optional<ImageFormat> recognise_image_format(std::string_view bytes);
// The width and height from the header of an image of `format`; an error
// naming what is wrong in the header.
Result<ImageHeader> read_image_header(std::string_view bytes, ImageFormat format);

// The file in standard base64: "sharing.could_not_read_the_attached_image"
// with the system's error when it cannot be opened,
// "sharing.shared_images_can_be_up_to_32_mb" when it holds more than 32 MiB
// (never read past one byte beyond).
Result<std::string> read_shared_image_file(const std::filesystem::path& path);

// Decodes received data, writes it to a new temporary file in `folder` and
// checks it: "sharing.this_image_format_is_unsupported" unless it is an
// image of `declared`, "sharing.could_not_read_the_image_dimensions" when
// its header is damaged. The caller moves the file into place; dropped, the
// file is removed.
Result<platform::TempFile> accept_shared_image(std::string_view data, ImageFormat declared,
                                               const std::filesystem::path& folder);

// Whether `document` has an image block with this image's id, name and format.
bool holds_same_image(const Document& document, const Attachment& image);

// The uploads of a guest's save: every image block of `edited` that `base`
// does not hold with the same id, name and format, read from the guest's
// attachments folder, in block order. The first read failure is the error.
Result<std::vector<ImageUpload>> new_image_uploads(const Document& edited, const Document& base,
                                                   const std::filesystem::path& attachments_dir);

}  // namespace dovu::sharing
