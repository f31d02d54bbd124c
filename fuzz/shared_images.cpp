// The image header readers, as the host and a guest check image bytes a peer
// sent and as the editor checks a pasted or picked file: the format from the
// leading bytes, the width and height from the header of each format, and
// the whole acceptance of received data (base64, a temporary file, checks).
// The first input byte names the declared format (its low two bits); the
// rest are the image's bytes.
//
// What must hold: no read past the bytes (the regression program hands over
// a heap copy of exactly the input's size); no image of zero width or height
// is read or accepted; an accepted image is of the declared format, its file
// lies in the folder and holds exactly the bytes sent; an image refused, or
// accepted and dropped, leaves no file behind.
#include "fuzz/fuzz.hpp"
#include "fuzz/scratch.hpp"
#include "records/base64.hpp"
#include "sharing/shared_images.hpp"

namespace {

using namespace dovu;
namespace fs = std::filesystem;

constexpr ImageFormat kFormats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::WebP, ImageFormat::Gif};

bool folder_is_empty(const fs::path& folder) {
    std::error_code ec;
    return fs::is_empty(folder, ec) && !ec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ImageFormat declared = kFormats[data[0] & 3];
    // An exact heap copy of the image's bytes, so a read past them is seen.
    const std::size_t length = size - 1;
    std::unique_ptr<char[]> copy(new char[length == 0 ? 1 : length]);
    std::copy(data + 1, data + size, copy.get());
    const std::string_view bytes(copy.get(), length);

    const std::optional<ImageFormat> recognised = sharing::recognise_image_format(bytes);
    for (ImageFormat format : kFormats) {
        auto header = sharing::read_image_header(bytes, format);
        if (!header) {
            FUZZ_CHECK(utf8::is_valid(header.error().one_line()), "error text is valid UTF-8");
            continue;
        }
        FUZZ_CHECK(header->format == format, "a header is read as the format asked for");
        FUZZ_CHECK(header->width > 0 && header->height > 0, "no image of zero width or height is read");
    }

    fuzz::ScratchFolder folder;
    if (folder.path().empty()) return 0;
    const fs::path attachments = folder.path() / "attachments";
    fs::create_directories(attachments);
    {
        auto accepted = sharing::accept_shared_image(encode_base64(bytes), declared, attachments);
        if (accepted) {
            FUZZ_CHECK(recognised == declared, "an accepted image is of the declared format");
            auto header = sharing::read_image_header(bytes, declared);
            FUZZ_CHECK(header && header->width > 0 && header->height > 0, "no image of zero size is accepted");
            FUZZ_CHECK(accepted->path().parent_path() == attachments, "the accepted file lies in the folder");
            FUZZ_CHECK(fuzz::file_text(accepted->path()) == bytes, "the accepted file holds the bytes sent");
        } else {
            FUZZ_CHECK(utf8::is_valid(accepted.error().one_line()), "error text is valid UTF-8");
            FUZZ_CHECK(folder_is_empty(attachments), "a refused image leaves no file");
        }
    }
    FUZZ_CHECK(folder_is_empty(attachments), "a dropped image leaves no file");

    // The bytes themselves as the received text: what is not base64 is refused.
    {
        auto accepted = sharing::accept_shared_image(bytes, declared, attachments);
        if (accepted) {
            FUZZ_CHECK(decode_base64(bytes).has_value(), "only base64 text is accepted");
        } else {
            FUZZ_CHECK(utf8::is_valid(accepted.error().one_line()), "error text is valid UTF-8");
        }
    }
    FUZZ_CHECK(folder_is_empty(attachments), "a dropped image leaves no file");
    return 0;
}
