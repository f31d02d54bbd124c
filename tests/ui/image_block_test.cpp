// An image block on screen (offscreen), driven with real mouse events
// through the window: dragging a handle shows the new size at once and
// stores it on release, once, within the minimum and the row's width; a
// click on the image starts the system's viewer (a stand-in xdg-open that
// records its argument) with the attachment's absolute path, and a missing
// file or viewer shows the error line; the remove button takes the block
// away; a read-only editor shows neither handles, caption input nor remove
// button; the palette's image command asks for a file and inserts it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "editor/editor.hpp"
#include "editor/images/images.hpp"
#include "i18n/i18n.hpp"
#include "platform/temp_folder.hpp"
#include "platform/random.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/editor/image_frame.hpp"
#include "ui/widgets/dialogs.hpp"
#include "shown_editor.hpp"
#include "ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace image_block_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using editor::image_element_id;

namespace {

std::string png_bytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// PATH with one folder put first for the scope.
struct PathFirst {
    std::string previous;
    explicit PathFirst(const fs::path& folder) {
        const char* path = std::getenv("PATH");
        previous = path != nullptr ? path : "";
        ::setenv("PATH", (folder.string() + ":" + previous).c_str(), 1);
    }
    ~PathFirst() { ::setenv("PATH", previous.c_str(), 1); }
};

struct ImageBlockFixture : ::testing::Test, dovu::testing::ShownEditor {
    dovu::testing::TempFolder files;

    fs::path attachments() const { return files.path() / "attachments"; }

    // A picture of the given size stored as an attachment.
    Attachment stored_png(int width, int height, std::string caption = {}) const {
        Attachment a;
        a.id = platform::new_uuid_v4();
        a.name = "photo.png";
        a.format = ImageFormat::Png;
        a.caption = std::move(caption);
        a.size_percent = 100;
        fs::create_directories(attachments());
        std::ofstream(attachment_path(a, attachments()), std::ios::binary) << png_bytes(width, height);
        return a;
    }

    void open(std::vector<Block> blocks) {
        // The row keeps its width when a tall image makes the list scroll.
        show_editor(std::move(blocks), attachments(), QSize(1000, 700),
                    [](EditorView& v) { v.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); });
    }
    // Before the folder with the attachments goes.
    void TearDown() override { close_editor(); }

    editor::BlockId id_at(std::size_t index) const { return editor->blocks()[index].id; }
    template <typename W = QWidget>
    W* element(const std::string& name) const {
        return view->findChild<W*>(QString::fromStdString(name));
    }
    ImageFrame* frame(editor::BlockId id) const { return element<ImageFrame>(image_element_id("image-frame", id)); }
    QWidget* handle(editor::BlockId id, const char* name) const {
        ImageFrame* f = frame(id);
        return f != nullptr ? f->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
    }
    // Waits until the picture is decoded and the frame has taken its size.
    void wait_for_size(editor::BlockId id, QSize size) const {
        ASSERT_TRUE(dovu::testing::process_until([&] { return frame(id) != nullptr && frame(id)->size() == size; }))
            << (frame(id) ? frame(id)->width() : -1) << "x" << (frame(id) ? frame(id)->height() : -1);
    }

    // Real pointer events through the window, at a widget's centre and
    // offsets from it (window coordinates).
    QWindow* window() const { return view->window()->windowHandle(); }
    QPoint centre_of(QWidget* widget) const { return widget->mapTo(view->window(), widget->rect().center()); }
    void press(QPoint at) const { QTest::mousePress(window(), Qt::LeftButton, {}, at); }
    void move(QPoint to) const {
        QTest::mouseMove(window(), to);
        QCoreApplication::processEvents();
    }
    void release(QPoint at) const {
        QTest::mouseRelease(window(), Qt::LeftButton, {}, at);
        dovu::testing::settle_events();
    }
    // Drags a handle by (dx, dy) in steps; returns the frame's size shown
    // just before the release.
    QSize drag(editor::BlockId id, const char* name, QPoint by, QPoint release_at_offset) const {
        QWidget* h = handle(id, name);
        EXPECT_NE(h, nullptr) << name;
        if (h == nullptr) return {};
        const QPoint start = centre_of(h);
        press(start);
        move(start + by / 2);
        move(start + by);
        const QSize shown = frame(id)->size();
        release(start + release_at_offset);
        return shown;
    }
    std::optional<ImageSize> display_size(std::size_t index) const {
        return editor->blocks()[index].block.as_image()->display_size;
    }
};

}  // namespace

TEST_F(ImageBlockFixture, DraggingAHandleShowsTheSizeAndStoresItOnceOnRelease) {
    open({new_text_block(TextStyle(TextStyle::Kind::Paragraph), "above", {}, {}), Block(stored_png(2000, 1000))});
    const editor::BlockId id = id_at(1);
    wait_for_size(id, QSize(720, 360));
    const int row = frame(id)->row_width();
    ASSERT_GT(row, 900);  // the row is wider than the drags below need

    // While dragging the frame follows the pointer (twice the move, the
    // frame being centred); nothing is stored until the release.
    {
        QWidget* right = handle(id, "resize-image-right");
        ASSERT_NE(right, nullptr);
        const QPoint start = centre_of(right);
        press(start);
        move(start + QPoint(20, 0));
        EXPECT_EQ(frame(id)->size(), QSize(760, 360));
        move(start + QPoint(50, 0));
        EXPECT_EQ(frame(id)->size(), QSize(820, 360));
        EXPECT_FALSE(display_size(1));
        EXPECT_EQ(changes, 0);
        release(start + QPoint(50, 0));
    }
    EXPECT_EQ(display_size(1), (ImageSize{820, 360}));
    EXPECT_EQ(changes, 1);
    view->render_now();
    EXPECT_EQ(frame(id)->size(), QSize(820, 360));

    struct Case {
        const char* what;
        const char* handle;
        QPoint by;
        QPoint release_at;
        ImageSize stored;
    };
    const Case cases[] = {
        // Never wider than the row, however far the pointer goes.
        {"right handle far right", "resize-image-right", {2000, 0}, {2000, 0}, {static_cast<std::uint16_t>(row), 360}},
        // Never below 24 px.
        {"left handle far right", "resize-image-left", {3000, 0}, {3000, 0}, {24, 360}},
        // Back out from 24 px with the left handle; released outside the
        // window, the resize still ends and stores.
        {"left handle left, released outside", "resize-image-left", {-100, 0}, {-1200, 0},
         {static_cast<std::uint16_t>(row), 360}},
        {"bottom handle far down stops at 2400", "resize-image-bottom", {0, 5000}, {0, 5000},
         {static_cast<std::uint16_t>(row), 2400}},
        {"top handle down", "resize-image-top", {0, 400}, {0, 400}, {static_cast<std::uint16_t>(row), 2000}},
    };
    int expected_changes = 1;
    for (const Case& c : cases) {
        drag(id, c.handle, c.by, c.release_at);
        EXPECT_EQ(display_size(1), c.stored) << c.what;
        EXPECT_EQ(changes, ++expected_changes) << c.what;
    }

    // A press and release without a drag, a move below the drag distance,
    // and a drag back to the stored size change nothing and emit nothing.
    const std::optional<ImageSize> stored = display_size(1);
    drag(id, "resize-image-top", {0, 0}, {0, 0});
    drag(id, "resize-image-top", {0, 1}, {0, 1});
    EXPECT_EQ(drag(id, "resize-image-top", {0, -80}, {0, 0}).height(), 2080);
    EXPECT_EQ(display_size(1), stored);
    EXPECT_EQ(changes, expected_changes);
    view->render_now();
    EXPECT_EQ(frame(id)->size(), QSize(row, 2000));
}

TEST_F(ImageBlockFixture, AClickOpensTheAttachmentInTheViewerAndFailuresShowTheErrorLine) {
    // A stand-in xdg-open that records its arguments, so no viewer starts.
    const fs::path bin = files.path() / "bin";
    const fs::path record = files.path() / "opened.txt";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    ::chmod((bin / "xdg-open").c_str(), 0755);
    PathFirst path_first(bin);

    const Attachment image = stored_png(300, 200);
    open({Block(image)});
    const editor::BlockId id = id_at(0);
    wait_for_size(id, QSize(300, 200));
    QWidget* area = element(image_element_id("open-image", id));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->toolTip().toStdString(), translate("images.open_image"));
    EXPECT_EQ(area->cursor().shape(), Qt::PointingHandCursor);
    ASSERT_NE(area->findChild<QWidget*>(QString::fromStdString(image_element_id("image-content", id))), nullptr);

    // Pressing a handle never opens the image.
    drag(id, "resize-image-right", {0, 0}, {0, 0});
    // A click on the image does, with the file's absolute path as the one
    // argument.
    QTest::mouseClick(window(), Qt::LeftButton, {}, centre_of(area));
    ASSERT_TRUE(dovu::testing::process_until([&] { return !read_all(record).empty(); }));
    const fs::path file = fs::absolute(attachment_path(image, attachments())).lexically_normal();
    EXPECT_EQ(read_all(record), file.string() + "\n");
    EXPECT_FALSE(editor->image_blocks().error());
    EXPECT_EQ(changes, 0);

    // The file is gone: the error line says so.
    fs::remove(file);
    QTest::mouseClick(window(), Qt::LeftButton, {}, centre_of(area));
    ASSERT_TRUE(dovu::testing::process_until([&] { return editor->image_blocks().error().has_value(); }));
    EXPECT_EQ(*editor->image_blocks().error(), translate("launch.could_not_find_the_attached_image"));
    view->render_now();
    auto* line = element<QLabel>("image-error");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text().toStdString(), translate("launch.could_not_find_the_attached_image"));

    // No viewer on PATH: the start error under "Could not open the image.".
    std::ofstream(file, std::ios::binary) << png_bytes(300, 200);
    const fs::path empty = files.path() / "empty-bin";
    fs::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    editor->image_blocks().set_error(std::nullopt);
    QTest::mouseClick(window(), Qt::LeftButton, {}, centre_of(area));
    ASSERT_TRUE(dovu::testing::process_until([&] { return editor->image_blocks().error().has_value(); }));
    EXPECT_TRUE(
        editor->image_blocks().error()->starts_with(std::string(translate("launch.could_not_open_the_image")) + " "))
        << *editor->image_blocks().error();
    // Only the one click above reached the stand-in.
    EXPECT_EQ(read_all(record), file.string() + "\n");
}

TEST_F(ImageBlockFixture, TheRemoveButtonTakesTheBlockAway) {
    // With text left the image just goes.
    open({new_text_block(TextStyle(TextStyle::Kind::Paragraph), "text", {}, {}), Block(stored_png(40, 30))});
    const editor::BlockId id = id_at(1);
    auto* remove = element<QToolButton>(image_element_id("remove-image", id));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text().toStdString(), translate("common.remove"));
    QTest::mouseClick(remove, Qt::LeftButton);
    dovu::testing::settle_events();
    ASSERT_EQ(editor->blocks().size(), 1u);
    EXPECT_EQ(editor->blocks()[0].block.as_text()->text, "text");
    EXPECT_EQ(changes, 1);
    view->render_now();
    const QWidget* gone = element(image_element_id("image-frame", id));
    EXPECT_TRUE(gone == nullptr || !gone->isVisible());

    // The only block of the note: an empty paragraph is left.
    open({Block(stored_png(40, 30))});
    remove = element<QToolButton>(image_element_id("remove-image", id_at(0)));
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(remove, Qt::LeftButton);
    dovu::testing::settle_events();
    ASSERT_EQ(editor->blocks().size(), 1u);
    ASSERT_TRUE(editor->blocks()[0].block.is_text());
    EXPECT_EQ(editor->blocks()[0].block.as_text()->text, "");
    EXPECT_EQ(changes, 1);
}

TEST_F(ImageBlockFixture, ReadOnlyShowsTheCaptionAsTextAndNoTools) {
    open({Block(stored_png(40, 30)), Block(stored_png(40, 30, "A cat")), Block(stored_png(40, 30))});
    const editor::BlockId plain = id_at(0);
    const editor::BlockId captioned = id_at(1);
    const editor::BlockId uncaptioned = id_at(2);
    wait_for_size(plain, QSize(40, 30));

    // Typing into the caption sets it, one change per key.
    auto* caption = static_cast<QtBlockInput*>(editor->blocks()[0].input.get())->widget();
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->placeholderText().toStdString(), translate("editor.caption_placeholder"));
    QTest::mouseClick(caption, Qt::LeftButton);
    QTest::keyClicks(caption, QStringLiteral("Dog"));
    dovu::testing::settle_events();
    EXPECT_EQ(editor->blocks()[0].block.as_image()->caption, "Dog");
    EXPECT_EQ(changes, 3);

    const int editable_font = caption->font().pixelSize();
    editor->set_read_only(true);
    view->render_now();
    for (editor::BlockId id : {plain, captioned, uncaptioned}) {
        for (const char* name : {"resize-image-left", "resize-image-right", "resize-image-top", "resize-image-bottom"})
            EXPECT_FALSE(handle(id, name)->isVisible()) << name;
        auto* remove = element<QToolButton>(image_element_id("remove-image", id));
        EXPECT_TRUE(remove == nullptr || !remove->isVisible());
        QWidget* row = element(image_element_id("image-block", id));
        ASSERT_NE(row, nullptr);
        auto* name = row->findChild<QLabel*>(QStringLiteral("image-name"));
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(name->isVisible());
        EXPECT_EQ(name->text(), QStringLiteral("photo.png"));
    }
    auto* shown = static_cast<QtBlockInput*>(editor->blocks()[1].input.get())->widget();
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(shown->isReadOnly() || !shown->isEnabled());
    EXPECT_EQ(shown->toPlainText(), QStringLiteral("A cat"));
    EXPECT_EQ(shown->font().pixelSize(), 14);
    EXPECT_TRUE(caption->isVisible());  // "Dog"
    // An empty caption shows nothing.
    EXPECT_FALSE(static_cast<QtBlockInput*>(editor->blocks()[2].input.get())->widget()->isVisible());

    // A resize begun in a read-only editor stores nothing.
    view->start_image_resize(plain, editor::ResizeSide::Right, QPointF(100, 100), QSize(40, 30), 500);
    view->update_image_resize(QPointF(200, 100));
    view->finish_image_resize(QPointF(200, 100));
    EXPECT_FALSE(display_size(0));
    EXPECT_EQ(changes, 3);

    // Editable again: tools back, the caption in its own font again.
    editor->set_read_only(false);
    view->render_now();
    EXPECT_TRUE(handle(plain, "resize-image-right")->isVisible());
    EXPECT_TRUE(element<QToolButton>(image_element_id("remove-image", plain))->isVisible());
    EXPECT_EQ(caption->font().pixelSize(), editable_font);

    // Switching to read-only in the middle of a drag ends the resize: the
    // preview goes and the later release stores nothing.
    QWidget* right = handle(plain, "resize-image-right");
    const QPoint start = centre_of(right);
    press(start);
    move(start + QPoint(40, 0));
    EXPECT_EQ(frame(plain)->size(), QSize(120, 30));
    editor->set_read_only(true);
    view->render_now();
    EXPECT_EQ(frame(plain)->size(), QSize(40, 30));
    editor->set_read_only(false);
    view->render_now();
    release(start + QPoint(40, 0));
    EXPECT_FALSE(display_size(0));
    EXPECT_EQ(changes, 3);
}

TEST_F(ImageBlockFixture, AFileThatCannotBeShownGetsTheFallbackText) {
    Attachment gone;
    gone.id = platform::new_uuid_v4();
    gone.name = "gone.png";
    gone.size_percent = 50;
    open({Block(gone)});
    const editor::BlockId id = id_at(0);
    ASSERT_TRUE(dovu::testing::process_until([&] { return frame(id) != nullptr && frame(id)->failed(); }));
    view->render_now();
    // The size of a picture not loaded, scaled by the percentage.
    EXPECT_EQ(frame(id)->size(), QSize(240, 140));
    EXPECT_EQ(display_size(0), std::nullopt);
    // The fallback text is drawn: the content is not one flat colour.
    QWidget* content = element(image_element_id("image-content", id));
    ASSERT_NE(content, nullptr);
    const QImage shot = content->grab().toImage();
    const QRgb ground = shot.pixel(1, 1);
    int other = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) other += shot.pixel(x, y) != ground ? 1 : 0;
    EXPECT_GT(other, 0);
}

TEST_F(ImageBlockFixture, ThePalettesImageCommandPicksAFileAndInsertsIt) {
    open({new_text_block(TextStyle(TextStyle::Kind::Paragraph), "intro ", {}, {})});
    editor->place_caret(0, 6);
    view->render_now();
    ASSERT_TRUE(dovu::testing::process_until([] { return qobject_cast<QTextEdit*>(QApplication::focusWidget()); }));
    const fs::path source = files.path() / "holiday.png";
    std::ofstream(source, std::ios::binary) << png_bytes(60, 40);

    // "/", "image", Enter: the picker asks for one existing file.
    auto command = [&]() -> PathPicker* {
        dovu::testing::type_into_focus(QStringLiteral("/"));
        EXPECT_NE(editor->palette(), nullptr);
        dovu::testing::type_into_focus(QStringLiteral("image"));
        EXPECT_EQ(editor->slash_palette().commands().size(), 1u);
        dovu::testing::key_into_focus(Qt::Key_Return);
        EXPECT_EQ(editor->palette(), nullptr);
        PathPicker* picker = nullptr;
        dovu::testing::process_until([&] { return (picker = view->findChild<PathPicker*>()) != nullptr; });
        return picker;
    };
    PathPicker* picker = command();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle().toStdString(), translate("editor.choose_an_image_to_insert"));
    EXPECT_EQ(picker->fileMode(), QFileDialog::ExistingFile);
    // Cancelled: nothing changes, nothing is reported.
    picker->reject();
    dovu::testing::settle_events();
    ASSERT_EQ(editor->blocks().size(), 1u);
    EXPECT_EQ(editor->blocks()[0].block.as_text()->text, "intro ");
    EXPECT_FALSE(editor->image_blocks().error());
    EXPECT_EQ(changes, 0);

    ASSERT_TRUE(dovu::testing::process_until([&] { return view->findChild<PathPicker*>() == nullptr; }));
    QApplication::setActiveWindow(view.get());
    editor->place_caret(0, 6);
    ASSERT_TRUE(dovu::testing::process_until([] { return qobject_cast<QTextEdit*>(QApplication::focusWidget()); }));
    picker = command();
    ASSERT_NE(picker, nullptr);
    // The user types the file's path into the picker and presses Enter.
    auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->clear();
    QTest::keyClicks(name, QString::fromStdString(source.string()));
    QTest::keyClick(name, Qt::Key_Return);
    // After the paragraph with text comes the image, then an empty
    // paragraph that takes the caret.
    ASSERT_TRUE(dovu::testing::process_until([&] { return editor->blocks().size() == 3; }))
        << editor->image_blocks().error().value_or("no error");
    EXPECT_EQ(editor->blocks()[0].block.as_text()->text, "intro ");
    ASSERT_TRUE(editor->blocks()[1].block.is_image());
    EXPECT_EQ(editor->blocks()[1].block.as_image()->name, "holiday.png");
    EXPECT_EQ(editor->blocks()[2].block.as_text()->text, "");
    EXPECT_TRUE(fs::exists(attachment_path(*editor->blocks()[1].block.as_image(), attachments())));
    EXPECT_EQ(changes, 1);
    view->render_now();
    wait_for_size(id_at(1), QSize(60, 40));
    // The window's focus is in the new paragraph (the window itself comes
    // back to the front when the picker has gone).
    EXPECT_EQ(view->window()->focusWidget(), static_cast<QtBlockInput*>(editor->blocks()[2].input.get())->widget());
}

}  // namespace image_block_test
