#pragma once
// Image files of image blocks: importing a picked or pasted file into the
// attachments folder, decoding an attachment for display, and opening it in
// the system's viewer. Each call blocks on the file system and runs as one
// background job; none touches UI-thread state.

#include <QImage>
#include <QSize>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "error/error.hpp"
#include "platform/files.hpp"

namespace dovu::ui {

// Decoding may allocate at most this much (Qt's own default is 128 MiB).
inline constexpr int kImageAllocationLimitMiB = 512;

// A copied and checked image, still in its temporary file (dropping it
// deletes the file).
struct ImportedImage {
    Attachment attachment;
    platform::TempFile file;
};

// Copies `source` into a new temporary file in `attachments_dir` (created
// when missing), takes the format from the file's content (PNG, JPEG, GIF or
// WebP, whatever the name says) and decodes it once to prove it readable.
// Any failure removes the temporary file.
Result<ImportedImage> import_image_file(const std::filesystem::path& source,
                                        const std::filesystem::path& attachments_dir);

// The files of one paste or drop imported in order: each an image or the
// reason it was skipped. A reason names its file when the list held more than
// one (a name refused for its bytes names itself).
std::vector<Result<ImportedImage>> import_image_files(const std::vector<Result<std::filesystem::path>>& sources,
                                                      const std::filesystem::path& attachments_dir);

// Why the files skipped were (the reasons that import_image_file gave, in
// order, in one line): the "{error}" of the image error line, which stays in
// the language of the moment; none when none was skipped.
std::optional<std::string> skipped_images_reason(const std::vector<Error>& reasons);

// Moves the imported file into place as the attachment's file, never
// replacing one that exists.
Status store_imported_image(ImportedImage& imported, const std::filesystem::path& attachments_dir);

// An attachment decoded for display: its natural size and the picture,
// scaled down to at most `bound` (keeping its aspect ratio).
struct DecodedImage {
    QSize natural;
    QImage picture;
};
Result<DecodedImage> decode_image_file(const std::filesystem::path& path, QSize bound);

// Starts the system's viewer for an attached image without waiting for it.
Status open_attached_image(const std::filesystem::path& path);

}  // namespace dovu::ui
