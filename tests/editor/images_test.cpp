// Image blocks: the size an image shows at, resizing by a handle, captions
// and where an imported image is placed.

#include <gtest/gtest.h>

#include "editor/images/images.hpp"
#include "editor_fixture.hpp"
#include "i18n/i18n.hpp"

using namespace dovu;
using namespace dovu::editor;
using namespace dovu::editor::testing;

namespace {

Attachment with_percent(std::uint8_t percent) {
    Attachment a;
    a.size_percent = percent;
    return a;
}

}  // namespace

TEST(ImageSize, DefaultSizeFitsAndScales) {
    struct Case {
        std::optional<std::pair<int, int>> natural;
        std::uint8_t percent;
        ImageSize expected;
    };
    const Case cases[] = {
        {std::pair{2000, 1000}, 100, {720, 360}},  // wider than 720
        {std::pair{300, 900}, 100, {140, 420}},    // higher than 420
        {std::pair{100, 50}, 100, {100, 50}},      // never enlarged
        {std::pair{2000, 1000}, 10, {180, 90}},    // below 25% counts as 25%
        {std::pair{2000, 1000}, 50, {360, 180}},
        {std::pair{2000, 1000}, 200, {720, 360}},  // above 100% counts as 100%
        {std::nullopt, 100, {480, 280}},           // not loaded yet
        {std::nullopt, 50, {240, 140}},
        {std::pair{1, 100000}, 100, {1, 420}},     // a side never below 1
        {std::pair{0, 0}, 100, {1, 1}},
        {std::pair{3, 3}, 25, {1, 1}},             // 0.75 rounds to 1
        {std::pair{5, 5}, 50, {3, 3}},             // 2.5 rounds away from zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(default_image_size(with_percent(c.percent), c.natural), c.expected)
            << (c.natural ? c.natural->first : -1) << "x" << (c.natural ? c.natural->second : -1) << " at "
            << int(c.percent) << "%";
    }
}

TEST(ImageSize, ShownSizePrefersThePreviewThenTheStoredSize) {
    Attachment a;
    EXPECT_EQ(shown_image_size(a, std::pair{2000, 1000}, std::nullopt), (ImageSize{720, 360}));
    a.display_size = ImageSize{300, 200};
    EXPECT_EQ(shown_image_size(a, std::pair{2000, 1000}, std::nullopt), (ImageSize{300, 200}));
    EXPECT_EQ(shown_image_size(a, std::pair{2000, 1000}, ImageSize{50, 60}), (ImageSize{50, 60}));
}

TEST(ImageResize, HandlesFollowThePointerWithinBounds) {
    struct Case {
        const char* what;
        ResizeSide side;
        float start_width, start_height, max_width;
        float dx, dy;
        ImageSize expected;
    };
    const Case cases[] = {
        {"right handle 50 px right", ResizeSide::Right, 400, 300, 800, 50, 0, {500, 300}},
        {"left handle 50 px right", ResizeSide::Left, 400, 300, 800, 50, 0, {300, 300}},
        {"left handle far right stops at 24", ResizeSide::Left, 400, 300, 800, 1000, 0, {24, 300}},
        {"right handle far left stops at 24", ResizeSide::Right, 400, 300, 800, -1000, 0, {24, 300}},
        {"a frame under 24 px stops at its width", ResizeSide::Right, 10, 10, 800, -100, 0, {10, 10}},
        {"never wider than the row", ResizeSide::Right, 400, 300, 600, 1000, 0, {600, 300}},
        {"a row under 24 px still allows 24", ResizeSide::Right, 10, 10, 12, 100, 0, {24, 10}},
        {"bottom handle down", ResizeSide::Bottom, 400, 300, 800, 0, 40, {400, 340}},
        {"top handle down", ResizeSide::Top, 400, 300, 800, 0, 40, {400, 260}},
        {"never higher than 2400", ResizeSide::Bottom, 400, 300, 800, 0, 10000, {400, 2400}},
        {"vertical moves leave the width", ResizeSide::Right, 400, 300, 800, 0, 500, {400, 300}},
        {"halves round away from zero", ResizeSide::Bottom, 400, 300, 800, 0, 0.5f, {400, 301}},
    };
    for (const Case& c : cases) {
        ImageResize resize;
        resize.start_x = 100;
        resize.start_y = 100;
        resize.start_width = c.start_width;
        resize.start_height = c.start_height;
        resize.max_width = c.max_width;
        resize.side = c.side;
        EXPECT_EQ(image_resize_size(resize, 100 + c.dx, 100 + c.dy), c.expected) << c.what;
    }
}

TEST_F(EditorFixture, CaptionsAndDisplaySizesChangeOnlyWhenTheyDiffer) {
    make({para("a"), image("")});
    const BlockId id = editor->blocks()[1].id;
    editor->image_blocks().set_caption(id, "A cat");
    EXPECT_EQ(editor->blocks()[1].block.as_image()->caption, "A cat");
    editor->image_blocks().set_caption(id, "A cat");
    EXPECT_EQ(changes, 1);
    editor->image_blocks().set_display_size(id, ImageSize{300, 200});
    editor->image_blocks().set_display_size(id, ImageSize{300, 200});
    EXPECT_EQ(changes, 2);
    // A text block is no image.
    editor->image_blocks().set_caption(editor->blocks()[0].id, "x");
    EXPECT_EQ(editor->blocks()[0].block.as_text()->text, "a");
    editor->set_read_only(true);
    editor->image_blocks().set_caption(id, "Other");
    EXPECT_EQ(editor->blocks()[1].block.as_image()->caption, "A cat");
    EXPECT_EQ(changes, 2);
}

TEST_F(EditorFixture, TypingInACaptionSetsIt) {
    make({image("")});
    auto& caption = input(0);
    caption.type("Sunset");
    EXPECT_EQ(editor->blocks()[0].block.as_image()->caption, "Sunset");
}

TEST_F(EditorFixture, AnImportedImageIsPlacedByItsTarget) {
    Attachment picture;
    picture.name = "new.png";
    // An empty paragraph is replaced; a paragraph follows the last image.
    make({para("a"), para("")});
    editor->image_blocks().insert(editor->blocks()[1].id, picture);
    ASSERT_EQ(editor->blocks().size(), 3u);
    EXPECT_TRUE(editor->blocks()[1].block.is_image());
    EXPECT_EQ(editor->blocks()[2].block.as_text()->text, "");
    EXPECT_TRUE(input(2).has_focus());

    // After text the image comes next; a text block after it takes the caret.
    make({para("a"), para("b")});
    editor->image_blocks().insert(editor->blocks()[0].id, picture);
    ASSERT_EQ(editor->blocks().size(), 3u);
    EXPECT_TRUE(editor->blocks()[1].block.is_image());
    EXPECT_EQ(editor->blocks()[2].block.as_text()->text, "b");
    EXPECT_TRUE(input(2).has_focus());

    // After an image, the new image follows it.
    make({image("first"), para("b")});
    editor->image_blocks().insert(editor->blocks()[0].id, picture);
    ASSERT_EQ(editor->blocks().size(), 3u);
    EXPECT_EQ(editor->blocks()[0].block.as_image()->caption, "first");
    EXPECT_EQ(editor->blocks()[1].block.as_image()->name, "new.png");

    // A target that is gone, or a read-only editor, takes nothing.
    const BlockId gone = editor->blocks()[2].id;
    editor->remove_block(gone);
    EXPECT_FALSE(editor->image_blocks().can_insert(gone));
    editor->set_read_only(true);
    EXPECT_FALSE(editor->image_blocks().can_insert(editor->blocks()[0].id));
}

// A failed image's line keeps its key: it reads in the language of the
// moment, and goes once the person edits the note.
TEST_F(EditorFixture, TheImageErrorFollowsTheLanguageAndGoesWithTheNextEdit) {
    make({para("one")});
    editor->image_blocks().set_error("editor.could_not_insert_the_image", {{"error", "a.md"}});
    EXPECT_EQ(editor->image_blocks().error(), translate_with("editor.could_not_insert_the_image", {{"error", "a.md"}}));
    set_ui_language(Language::Korean);
    const std::optional<std::string> korean = editor->image_blocks().error();
    EXPECT_EQ(korean, translate_with("editor.could_not_insert_the_image", {{"error", "a.md"}}));
    set_ui_language(Language::English);
    EXPECT_NE(korean, editor->image_blocks().error()) << "the same text in both languages";
    // Typing in the note is moving on.
    focus(0, 3);
    input(0).type("!");
    EXPECT_FALSE(editor->image_blocks().error());
}

TEST_F(EditorFixture, OpeningThePaletteClearsTheImageError) {
    make({para("")});
    editor->slash_palette().enable();
    editor->image_blocks().set_error("Could not find the attached image.");
    ASSERT_TRUE(editor->image_blocks().error());
    // A typed "/" in the empty paragraph opens the palette.
    focus(0, 0);
    input(0).type("/");
    ASSERT_NE(editor->palette(), nullptr);
    EXPECT_FALSE(editor->image_blocks().error());
    EXPECT_EQ(changes, 0);
}
