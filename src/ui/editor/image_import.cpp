#include "ui/editor/image_import.hpp"

#include <QFile>
#include <QImageReader>

#include <memory>

#include "i18n/i18n.hpp"
#include "platform/open_with_system.hpp"
#include "platform/random.hpp"
#include "sharing/shared_images.hpp"
#include "ui/outside_text.hpp"
#include "ui/paths_from_window.hpp"
#include "ui/text.hpp"
#include "utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

namespace {

constexpr std::size_t kCopyChunk = 1024 * 1024;

QByteArray qt_format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "png";
        case ImageFormat::Jpeg: return "jpeg";
        case ImageFormat::Gif: return "gif";
        case ImageFormat::WebP: return "webp";
    }
    return {};
}

// The file behind an open descriptor, read from its start; the descriptor
// stays its owner's.
Result<std::unique_ptr<QFile>> reader_of(int fd) {
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file->seek(0))
        return fail(to_utf8(file->errorString()));
    return file;
}

// The format of the content of an open file; none for anything but the four.
// The file is left at its start.
Result<std::optional<ImageFormat>> content_format(QFile& file) {
    const QByteArray head = file.read(16);
    if (head.isNull() && file.error() != QFileDevice::NoError) return fail(to_utf8(file.errorString()));
    if (!file.seek(0)) return fail(to_utf8(file.errorString()));
    return sharing::recognise_image_format(std::string_view(head.constData(), static_cast<std::size_t>(head.size())));
}

// A reader of the file as `format`, with the allocation limit and no limit
// on width or height.
void prepare(QImageReader& reader, ImageFormat format) {
    reader.setFormat(qt_format_name(format));
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(kImageAllocationLimitMiB);
}

}  // namespace

Result<ImportedImage> import_image_file(const fs::path& source, const fs::path& attachments_dir) {
    // A name that is not UTF-8 is refused before anything is made.
    DOVU_TRY(path_from_bytes(source.native()));
    DOVU_TRY(platform::create_directories(attachments_dir));
    auto file = platform::TempFile::create(attachments_dir);
    DOVU_TRY(file);
    auto input = platform::ReadHandle::open(source);
    DOVU_TRY(input);
    while (true) {
        auto chunk = input->read_up_to(kCopyChunk);
        DOVU_TRY(chunk);
        if (chunk->empty()) break;
        DOVU_TRY(file->write(*chunk));
    }

    // What the copy holds decides, never the name; it is read back from
    // the handle that wrote it.
    auto copy = reader_of(file->fd());
    DOVU_TRY(copy);
    auto format = content_format(**copy);
    DOVU_TRY(format);
    if (!*format) return fail(std::string(translate("editor.choose_a_png_jpeg_webp_or_gif_image")));
    QImageReader reader(copy->get());
    prepare(reader, **format);
    if (reader.read().isNull()) {
        return fail(Error(to_utf8(reader.errorString())).with_context(std::string(translate("editor.could_not_read_the_image"))));
    }

    Attachment attachment;
    attachment.id = platform::new_uuid_v4();
    attachment.name = utf8::to_valid(source.filename().string());
    attachment.format = **format;
    attachment.caption.clear();
    attachment.size_percent = 100;
    attachment.display_size.reset();
    return ImportedImage{std::move(attachment), std::move(*file)};
}

std::vector<Result<ImportedImage>> import_image_files(const std::vector<Result<fs::path>>& sources,
                                                      const fs::path& attachments_dir) {
    std::vector<Result<ImportedImage>> out;
    out.reserve(sources.size());
    for (const Result<fs::path>& source : sources) {
        if (!source) {
            out.push_back(std::unexpected(source.error()));
            continue;
        }
        Result<ImportedImage> imported = import_image_file(*source, attachments_dir);
        if (!imported && sources.size() > 1)
            imported = std::unexpected(std::move(imported.error())
                                           .with_context(outside_part(utf8::to_valid(source->filename().string()))));
        out.push_back(std::move(imported));
    }
    return out;
}

std::optional<std::string> skipped_images_reason(const std::vector<Error>& reasons) {
    if (reasons.empty()) return std::nullopt;
    std::string joined;
    for (const Error& reason : reasons) {
        if (!joined.empty()) joined += "; ";
        joined += reason.one_line();
    }
    return joined;
}

Status store_imported_image(ImportedImage& imported, const fs::path& attachments_dir) {
    const fs::path target = attachment_path(imported.attachment, attachments_dir);
    return imported.file.commit(target.filename().string(), platform::Replace::never);
}

Result<DecodedImage> decode_image_file(const fs::path& path, QSize bound) {
    // Opened once: the format is read from the same file that is decoded.
    auto handle = platform::ReadHandle::open(path);
    DOVU_TRY(handle);
    auto file = reader_of(handle->fd());
    DOVU_TRY(file);
    auto format = content_format(**file);
    DOVU_TRY(format);
    if (!*format) return fail(std::string(translate("images.could_not_display_the_image")));
    QImageReader reader(file->get());
    prepare(reader, **format);
    reader.setAutoTransform(true);
    DecodedImage out;
    out.natural = reader.size();
    if (out.natural.isValid() && (out.natural.width() > bound.width() || out.natural.height() > bound.height()))
        reader.setScaledSize(out.natural.scaled(bound, Qt::KeepAspectRatio));
    out.picture = reader.read();
    if (out.picture.isNull()) return fail(to_utf8(reader.errorString()));
    if (!out.natural.isValid()) out.natural = out.picture.size();
    return out;
}

Status open_attached_image(const fs::path& path) {
    auto status = platform::path_status(path, true);
    if (!status || status->type != platform::EntryType::regular)
        return fail(std::string(translate("launch.could_not_find_the_attached_image")));
    if (auto started = platform::start_with_system(path); !started)
        return fail(std::move(started.error()).with_context(std::string(translate("launch.could_not_open_the_image"))));
    return {};
}

}  // namespace dovu::ui
