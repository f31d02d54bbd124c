/*
 * Reads image dimensions from raw header bytes and carries image files between host and guest as
 * base64. Received data is decoded, written to a temporary file, matched against its declared
 * format by its leading bytes, and only then given to that format's header reader, which relies on
 * the signature having matched. On the sending side, the blocks of an edited document are walked
 * and a file is read for each image the base document lacks. No state outlives a call.
 */
#include "sharing/shared_images.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "i18n/i18n.hpp"
#include "records/base64.hpp"

namespace dovu::sharing {
namespace {

// The cast to an unsigned byte comes before widening because char may be signed: 0xff would
// otherwise become 0xffffffff and spoil the upper bits. These readers do not check bounds, so
// callers must test the size first.
std::uint32_t be16(std::string_view b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | (std::uint32_t(std::uint8_t(b[at + 2])) << 16); }
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// Zero sizes are refused here for every format. VP8L and VP8X store each size less one, so theirs
// are at least 1 on arrival.
Result<ImageHeader> sized(ImageFormat format, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return fail("the image has no pixels");
    return ImageHeader{format, width, height};
}

// The 33 bytes are the 8 of the signature and the whole IHDR chunk: 4 of length, 4 of type, 13 of
// data, 4 of checksum.
Result<ImageHeader> png_header(std::string_view b) {
    // Signature, then the IHDR chunk: length 13, "IHDR", width, height, ...
    if (b.size() < 33 || be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") return fail("invalid PNG header");
    const std::uint32_t width = be32(b, 16);
    const std::uint32_t height = be32(b, 20);
    // PNG limits each dimension to 31 bits although its field has 32.
    if (width > 0x7fffffff || height > 0x7fffffff) return fail("invalid PNG dimensions");
    return sized(ImageFormat::Png, width, height);
}

// Walks the segments after the two-byte start marker until a frame header gives the size. A
// segment's length counts its own two bytes but not the marker, so a segment at 2 with length 16
// puts the next one at 2 + 2 + 16 = 20.
Result<ImageHeader> jpeg_header(std::string_view b) {
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (std::uint8_t(b[at]) != 0xff) return fail("invalid JPEG marker");
        const std::uint8_t marker = std::uint8_t(b[at + 1]);
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone; reading a length after them would misplace every later
        // segment.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda) break;  // end of image, start of scan
        const std::uint32_t length = be16(b, at + 2);
        if (length < 2) return fail("invalid JPEG segment");
        // The range 0xc0 to 0xcf holds the frame headers, except for 0xc4 (Huffman tables), 0xc8
        // (reserved) and 0xcc (arithmetic coding).
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (length < 8 || at + 2 + length > b.size()) return fail("invalid JPEG frame header");
            // After the length come one byte of precision, then the height, then the width, so the
            // later offset is the width's.
            return sized(ImageFormat::Jpeg, be16(b, at + 7), be16(b, at + 5));
        }
        at += 2 + length;
    }
    return fail("no JPEG frame header");
}

Result<ImageHeader> gif_header(std::string_view b) {
    if (b.size() < 13) return fail("invalid GIF header");
    return sized(ImageFormat::Gif, le16(b, 6), le16(b, 8));
}

Result<ImageHeader> webp_header(std::string_view b) {
    // The longest read below is the VP8X height, bytes 27 to 29, hence 30 for all three chunk
    // kinds. The chunk's payload starts at 20, after its name and length.
    if (b.size() < 30) return fail("invalid WebP header");
    const std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8 ") {
        if (std::uint8_t(b[23]) != 0x9d || std::uint8_t(b[24]) != 0x01 || std::uint8_t(b[25]) != 0x2a) {
            return fail("invalid VP8 frame");
        }
        // The upper two bits of each field are a scaling hint and are masked off.
        return sized(ImageFormat::WebP, le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff);
    }
    if (chunk == "VP8L") {
        if (std::uint8_t(b[20]) != 0x2f) return fail("invalid VP8L signature");
        // Two 14-bit sizes less one, the width lowest: 640 by 480 is stored as 639 | 479 << 14.
        const std::uint32_t bits = le32(b, 21);
        return sized(ImageFormat::WebP, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    if (chunk == "VP8X") return sized(ImageFormat::WebP, le24(b, 24) + 1, le24(b, 27) + 1);
    return fail("unknown WebP chunk");
}

}  // namespace

std::optional<ImageFormat> recognise_image_format(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (b.starts_with("\xff\xd8\xff")) return ImageFormat::Jpeg;
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return ImageFormat::Gif;
    // The size is tested before substr, which throws when its start lies past the end.
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return ImageFormat::WebP;
    return std::nullopt;
}

Result<ImageHeader> read_image_header(std::string_view bytes, ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return png_header(bytes);
        case ImageFormat::Jpeg: return jpeg_header(bytes);
        case ImageFormat::Gif: return gif_header(bytes);
        case ImageFormat::WebP: return webp_header(bytes);
    }
    return fail("unknown image format");
}

Result<std::string> read_shared_image_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(Error(std::string(translate("sharing.could_not_read_the_attached_image")),
                          {system_error_text(errno)}));
    }
    std::string bytes;
    std::size_t have = 0;
    int err = 0;
    for (;;) {
        // The buffer doubles from 64 KiB and is capped one byte past the limit. A file of exactly
        // the limit fills the buffer, gets that one extra byte of room, and then reads 0, so it is
        // accepted; a larger file fills the extra byte and is refused below.
        if (have == bytes.size()) bytes.resize(std::min<std::size_t>(kMaxSharedImageBytes + 1, std::max<std::size_t>(have * 2, 65536)));
        if (have == bytes.size()) break;  // one byte past the limit read
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept now because close may overwrite errno.
            err = errno;
            break;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (err != 0) return fail(Error(system_error_text(err)));
    if (have > kMaxSharedImageBytes) return fail(std::string(translate("sharing.shared_images_can_be_up_to_32_mb")));
    // Cuts off the unused end of the buffer, whose zero bytes would otherwise be encoded as part
    // of the image.
    bytes.resize(have);
    return encode_base64(bytes);
}

Result<platform::TempFile> accept_shared_image(std::string_view data, ImageFormat declared,
                                               const std::filesystem::path& folder) {
    auto bytes = decode_shared_image(data);
    DOVU_TRY(bytes);
    auto file = platform::TempFile::create(folder);
    DOVU_TRY(file);
    DOVU_TRY(file->write(*bytes));
    // The check runs on the bytes just written; a refused file goes with `file`.
    if (recognise_image_format(*bytes) != declared) {
        return fail(std::string(translate("sharing.this_image_format_is_unsupported")));
    }
    if (auto header = read_image_header(*bytes, declared); !header) {
        return fail(Error(std::string(translate("sharing.could_not_read_the_image_dimensions")),
                          {header.error().one_line()}));
    }
    return file;
}

bool holds_same_image(const Document& base, const Attachment& image) {
    for (const Block& block : base.blocks) {
        const Attachment* old = block.as_image();
        if (old != nullptr && old->id == image.id && old->name == image.name && old->format == image.format) return true;
    }
    return false;
}

Result<std::vector<ImageUpload>> new_image_uploads(const Document& edited, const Document& base,
                                                   const std::filesystem::path& attachments_dir) {
    std::vector<ImageUpload> uploads;
    for (const Block& block : edited.blocks) {
        const Attachment* image = block.as_image();
        // The host applies the same comparison when it stores a save, so an image left out here is
        // one it does not expect, provided both compare with the same document.
        if (image == nullptr || holds_same_image(base, *image)) continue;
        auto data = read_shared_image_file(attachment_path(*image, attachments_dir));
        DOVU_TRY(data);
        uploads.push_back(ImageUpload{image->id, std::move(*data)});
    }
    return uploads;
}

}  // namespace dovu::sharing
