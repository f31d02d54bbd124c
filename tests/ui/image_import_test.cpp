// Importing image files into the attachments folder: the content decides the
// format, a file that does not decode (truncated, a decompression bomb, no
// image at all) leaves nothing behind; and the editor view's import places
// the block once the background job is done.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>

#include "editor/editor.hpp"
#include "editor/images/images.hpp"
#include "i18n/i18n.hpp"
#include "platform/temp_folder.hpp"
#include "platform/random.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/editor/image_frame.hpp"
#include "ui/editor/image_import.hpp"
#include "ui_fixture.hpp"
#include "support/settle_jobs.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

std::string png_bytes(int width, int height, bool noise) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    if (noise) {
        QRandomGenerator random(7);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) image.setPixel(x, y, random.generate());
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void chunk(std::string& out, std::string_view type, std::string_view data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put32(out, crc32(body));
}

// A PNG header claiming 20,000 × 20,000 RGBA pixels (1.6 GB decoded) and no
// pixel data at all.
std::string png_bomb() {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, 20000);
    put32(header, 20000);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    chunk(out, "IEND", "");
    return out;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
}

// Qt's warnings while a scope runs.
struct QtWarnings {
    static inline std::mutex mutex;
    static inline std::vector<std::string> seen;
    QtMessageHandler previous;
    QtWarnings() {
        seen.clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            std::lock_guard lock(mutex);
            seen.push_back(text.toStdString());
        });
    }
    ~QtWarnings() { qInstallMessageHandler(previous); }
};

struct ImportFixture : ::testing::Test {
    dovu::testing::TempFolder files;
    fs::path attachments() const { return files.path() / "attachments"; }
    fs::path write(const std::string& name, const std::string& bytes) const {
        const fs::path path = files.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

}  // namespace

TEST_F(ImportFixture, TheContentDecidesTheFormatNotTheName) {
    dovu::testing::qt_app();
    const fs::path source = write("photo.jpg", png_bytes(40, 30, false));
    auto imported = import_image_file(source, attachments());
    ASSERT_TRUE(imported) << imported.error().one_line();
    EXPECT_EQ(imported->attachment.format, ImageFormat::Png);
    EXPECT_EQ(imported->attachment.name, "photo.jpg");
    EXPECT_EQ(imported->attachment.size_percent, 100);
    EXPECT_FALSE(imported->attachment.display_size);
    ASSERT_TRUE(store_imported_image(*imported, attachments()));
    const std::string stored = imported->attachment.id.to_string() + ".png";
    EXPECT_EQ(entries(attachments()), std::vector<std::string>{stored});
    // Moving into place never replaces an image already there.
    auto again = import_image_file(source, attachments());
    ASSERT_TRUE(again);
    again->attachment.id = imported->attachment.id;
    EXPECT_FALSE(store_imported_image(*again, attachments()));
    EXPECT_EQ(entries(attachments()), std::vector<std::string>{stored});
}

// A name whose bytes are not UTF-8 is refused before anything is made: not
// the attachments folder, not a temporary file.
TEST_F(ImportFixture, ASourceWhoseNameIsNotUtf8IsRefusedAndMakesNothing) {
    dovu::testing::qt_app();
    const fs::path source = write("holiday\xE9.png", png_bytes(20, 10, false));
    auto imported = import_image_file(source, attachments());
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().one_line(),
              (files.path() / "holiday\xEF\xBF\xBD.png").string() + ": path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(attachments()));
}

TEST_F(ImportFixture, WhatDoesNotDecodeLeavesNoFile) {
    dovu::testing::qt_app();
    const std::string whole = png_bytes(200, 200, true);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const std::string read = std::string(translate("editor.could_not_read_the_image"));
    const std::string choose = std::string(translate("editor.choose_a_png_jpeg_webp_or_gif_image"));
    const Case cases[] = {
        {"truncated.png", whole.substr(0, whole.size() / 2), read},
        {"bomb.png", png_bomb(), read},
        {"notes.png", "just some text, no image", choose},
        {"picture.bmp", "BM" + std::string(60, '\0'), choose},
    };
    for (const Case& c : cases) {
        QtWarnings warnings;
        auto imported = import_image_file(write(c.name, c.bytes), attachments());
        ASSERT_FALSE(imported) << c.name;
        EXPECT_EQ(imported.error().message(), c.error) << c.name;
        EXPECT_TRUE(entries(attachments()).empty()) << c.name;
        if (std::string_view(c.name) == "bomb.png") {
            // Refused by the allocation limit before any pixel was allocated.
            std::lock_guard lock(QtWarnings::mutex);
            const bool limit = std::ranges::any_of(QtWarnings::seen, [](const std::string& w) {
                return w.find("allocation limit") != std::string::npos;
            });
            EXPECT_TRUE(limit);
        }
    }
    // A source that cannot be read fails the same clean way.
    EXPECT_FALSE(import_image_file(files.path() / "missing.png", attachments()));
    EXPECT_TRUE(entries(attachments()).empty());
}

TEST_F(ImportFixture, OpeningAMissingAttachmentSaysSo) {
    auto opened = open_attached_image(files.path() / "gone.png");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), translate("launch.could_not_find_the_attached_image"));
    EXPECT_FALSE(open_attached_image(files.path()));  // a folder is no image
}

TEST_F(ImportFixture, TheViewPlacesTheImportedImage) {
    dovu::testing::qt_app();
    EditorView view;
    view.resize(1000, 600);  // the row is wider than 720
    view.show();
    editor::Editor editor({new_text_block(TextStyle(TextStyle::Kind::Paragraph), "", {}, {})}, attachments(), view);
    view.set_editor(&editor);
    view.render_now();
    const editor::BlockId target = editor.blocks()[0].id;
    view.import_image(target, write("cat.png", png_bytes(2000, 1000, false)));
    ASSERT_TRUE(dovu::testing::process_until([&] { return editor.blocks()[0].block.is_image(); }));
    const Attachment image = *editor.blocks()[0].block.as_image();
    EXPECT_EQ(image.name, "cat.png");
    EXPECT_TRUE(fs::exists(attachment_path(image, attachments())));
    ASSERT_EQ(editor.blocks().size(), 2u);

    // The frame shows 480 × 280 until the picture is decoded, then 720 × 360.
    view.render_now();
    QWidget* row = view.row_widget(editor.blocks()[0].id);
    ASSERT_NE(row, nullptr);
    auto* frame = row->findChild<QWidget*>(
        QString::fromStdString(editor::image_element_id("image-frame", editor.blocks()[0].id)));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->size(), QSize(480, 280));
    ASSERT_TRUE(dovu::testing::process_until([&] { return frame->size() == QSize(720, 360); })) << frame->width() << "x" << frame->height();

    // An import that fails shows its error line.
    view.import_image(editor.blocks()[1].id, write("bad.png", "nope"));
    ASSERT_TRUE(dovu::testing::process_until([&] { return editor.image_blocks().error().has_value(); }));
    EXPECT_EQ(*editor.image_blocks().error(),
              translate_with("editor.could_not_insert_the_image",
                             {{"error", std::string(translate("editor.choose_a_png_jpeg_webp_or_gif_image"))}}));
    view.set_editor(nullptr);
}

// What the background does for one editor never reaches the next one shown,
// even when the next one lives at the old one's address (the view tells
// results apart by their job slots, never by the editor's pointer): neither
// an import's outcome nor an image frame's failed opening.
TEST_F(ImportFixture, ResultsForAnEditorNoLongerShownAreDropped) {
    dovu::testing::qt_app();
    EditorView view;
    view.resize(1000, 600);
    view.show();
    Attachment gone;
    gone.id = platform::new_uuid_v4();
    gone.name = "gone.png";
    gone.format = ImageFormat::Png;
    gone.size_percent = 100;
    auto blocks = [&] {
        return std::vector<Block>{new_text_block(TextStyle(TextStyle::Kind::Paragraph), "", {}, {}), Block(gone)};
    };
    // One storage for both editors: the second takes the first one's place.
    std::optional<editor::Editor> editor;
    editor.emplace(blocks(), attachments(), view);
    const editor::Editor* first = &*editor;
    view.set_editor(&*editor);
    view.render_now();
    QWidget* row = view.row_widget(editor->blocks()[1].id);
    ASSERT_NE(row, nullptr);
    auto* frame = static_cast<ImageFrame*>(row->findChild<QWidget*>(
        QString::fromStdString(editor::image_element_id("image-frame", editor->blocks()[1].id))));
    ASSERT_NE(frame, nullptr);

    view.import_image(editor->blocks()[0].id, write("bad.png", "nope"));
    frame->open_file();  // the attachment's file does not exist
    ASSERT_TRUE(dovu::testing::jobs_idle(view.jobs()));  // both have failed; nothing is applied yet

    view.set_editor(nullptr);
    editor.reset();
    editor.emplace(blocks(), attachments(), view);
    ASSERT_EQ(&*editor, first);
    view.set_editor(&*editor);
    view.jobs().drain();
    dovu::testing::settle_events();
    EXPECT_FALSE(editor->image_blocks().error()) << *editor->image_blocks().error();

    // The new editor's own failures still show.
    view.import_image(editor->blocks()[0].id, write("bad.png", "nope"));
    ASSERT_TRUE(dovu::testing::process_until([&] { return editor->image_blocks().error().has_value(); }));
    view.set_editor(nullptr);
}
