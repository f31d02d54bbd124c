#pragma once
// The note document model: a document is a list of blocks, each a text block
// (style, text, whole-block format, coloured byte ranges, code language) or an
// image block. Offsets into texts are UTF-8 byte offsets throughout.
//
// Colour span lists are kept sorted by start, without overlaps, each span
// non-empty and on character boundaries of its block's text. Lists that come
// from outside (stored rows, peers) are brought into that shape with
// `normalize_color_spans` before anything edits them; every operation here
// stays within its inputs' bounds even on lists that break the rules.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/uuid.hpp"

namespace dovu {

// The six palette colours; "no colour" is an empty optional, never a value.
enum class PaletteColor : std::uint8_t { Gray, Red, Amber, Green, Blue, Violet };

// Foreground and background of a piece of text.
struct TextColors {
    std::optional<PaletteColor> foreground;
    std::optional<PaletteColor> background;

    // Both channels none: the pair colours nothing.
    bool is_none() const { return !foreground && !background; }
    friend bool operator==(const TextColors&, const TextColors&) = default;
};

// A byte range [start, end) of a block's text.
struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool empty() const { return end <= start; }
    friend bool operator==(const Range&, const Range&) = default;
};

struct ColorSpan {
    Range range;
    TextColors colors;

    friend bool operator==(const ColorSpan&, const ColorSpan&) = default;
};

using ColorSpans = std::vector<ColorSpan>;

// The style of a text block. `checked` carries the state of a Task and is
// always false for the other kinds (the constructor and equality see to it).
struct TextStyle {
    enum class Kind : std::uint8_t {
        Paragraph, Heading1, Heading2, Heading3, Bullet, Numbered, Toggle, Task, Quote, Code
    };

    Kind kind = Kind::Paragraph;
    bool checked = false;

    constexpr TextStyle() = default;
    constexpr TextStyle(Kind k, bool is_checked = false)  // NOLINT: implicit from Kind on purpose
        : kind(k), checked(k == Kind::Task && is_checked) {}

    static constexpr TextStyle task(bool is_checked) { return TextStyle(Kind::Task, is_checked); }

    bool is_task() const { return kind == Kind::Task; }
    // Task, Bullet, Numbered and Toggle.
    bool is_list_style() const;

    friend bool operator==(const TextStyle& a, const TextStyle& b) {
        return a.kind == b.kind && (a.kind != Kind::Task || a.checked == b.checked);
    }
};

// Formatting of a whole text block.
struct BlockFormat {
    std::uint8_t indent = 0;  // 0 = not indented
    std::optional<PaletteColor> foreground;
    std::optional<PaletteColor> background;

    // Indent 0 and no colours.
    bool is_default() const { return indent == 0 && !foreground && !background; }
    friend bool operator==(const BlockFormat&, const BlockFormat&) = default;
};

struct TextBlock {
    TextStyle style;
    std::string text;
    BlockFormat format;
    ColorSpans colors;
    std::optional<std::string> code_language;  // meaningful for Code blocks only

    // List-like: a list style, or indented.
    bool is_list_like() const { return style.is_list_style() || format.indent > 0; }
    friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

enum class ImageFormat : std::uint8_t { Png, Jpeg, WebP, Gif };

// "png", "jpg", "webp", "gif".
std::string_view image_format_extension(ImageFormat format);

struct ImageSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The content of an image block.
struct Attachment {
    Uuid id;
    std::string name;         // file name the image was added from
    ImageFormat format = ImageFormat::Png;
    std::string caption;      // empty when none
    std::uint8_t size_percent = 100;
    std::optional<ImageSize> display_size;

    friend bool operator==(const Attachment&, const Attachment&) = default;
};

// One block: text or image.
struct Block {
    std::variant<TextBlock, Attachment> content;

    Block() = default;
    Block(TextBlock text) : content(std::move(text)) {}        // NOLINT: implicit on purpose
    Block(Attachment image) : content(std::move(image)) {}     // NOLINT: implicit on purpose

    bool is_text() const { return std::holds_alternative<TextBlock>(content); }
    bool is_image() const { return std::holds_alternative<Attachment>(content); }
    TextBlock* as_text() { return std::get_if<TextBlock>(&content); }
    const TextBlock* as_text() const { return std::get_if<TextBlock>(&content); }
    Attachment* as_image() { return std::get_if<Attachment>(&content); }
    const Attachment* as_image() const { return std::get_if<Attachment>(&content); }

    friend bool operator==(const Block&, const Block&) = default;
};

struct Document {
    std::vector<Block> blocks;  // in display order; an empty list is a valid document

    friend bool operator==(const Document&, const Document&) = default;
};

// The argument of `apply_color_range`: recolour one channel (none removes
// that channel's colour) or clear both.
struct ColorChange {
    enum class Kind : std::uint8_t { Foreground, Background, Clear };

    Kind kind = Kind::Clear;
    std::optional<PaletteColor> color;  // unused for Clear

    static ColorChange foreground(std::optional<PaletteColor> c) { return {Kind::Foreground, c}; }
    static ColorChange background(std::optional<PaletteColor> c) { return {Kind::Background, c}; }
    static ColorChange clear() { return {Kind::Clear, std::nullopt}; }

    friend bool operator==(const ColorChange&, const ColorChange&) = default;
};

// The result of `split_text_block`.
struct SplitBlocks {
    Block left;
    Block right;
    bool blank = false;  // both halves empty or white space only
};

// ---------------------------------------------------------------------------
// UTF-8 helpers used by the operations (and by their callers).

// 0 and the text's length are boundaries; offsets past the end are not.
bool is_char_boundary(std::string_view text, std::uint64_t offset);
// The text is empty or holds white space only.
bool is_blank(std::string_view text);

// ---------------------------------------------------------------------------
// Operations.

// The image file of an attachment: `<folder>/<id>.<extension>`.
std::filesystem::path attachment_path(const Attachment& attachment,
                                      const std::filesystem::path& attachments_folder);

// A text block without code language.
Block new_text_block(TextStyle style, std::string_view text, BlockFormat format, ColorSpans spans);

// Splits a list-like text block where Enter was pressed; the bytes in
// [left_end, right_start) disappear. No result for an image block, a text
// block that is not list-like, offsets that are not character boundaries, or
// left_end > right_start.
std::optional<SplitBlocks> split_text_block(const Block& block, std::uint64_t left_end,
                                            std::uint64_t right_start);

// Sets (or with none clears) the language of a Code block; every other block
// comes back unchanged.
Block set_code_language(Block block, std::optional<std::string> language);

// Recolours [start, end) in one channel, or removes all colour from it.
void apply_color_range(ColorSpans& spans, std::uint64_t start, std::uint64_t end, ColorChange change);

// Gives [start, end) exactly the given pair; (none, none) leaves no span there.
void assign_color_range(ColorSpans& spans, std::uint64_t start, std::uint64_t end, TextColors colors);

// The spans cut to [start, end), re-based so that start becomes 0.
ColorSpans slice_color_spans(const ColorSpans& spans, std::uint64_t start, std::uint64_t end);

// Appends the spans moved forward by offset (used when joining two blocks).
void append_color_spans(ColorSpans& target, std::uint64_t offset, const ColorSpans& spans);

// Carries a text block's spans through one edit of its text; caret is the
// caret's byte offset in the new text.
ColorSpans remap_color_spans(const ColorSpans& spans, std::string_view old_text,
                             std::string_view new_text, std::uint64_t caret);

// Brings a span list from outside into shape for its text: spans are clipped
// to the text, empty ones and ones off a character boundary dropped, the rest
// sorted by start, and a span overlapping an earlier kept one dropped.
// A list already in shape is left exactly as it is.
void normalize_color_spans(ColorSpans& spans, std::string_view text);
// `normalize_color_spans` for every text block of the document.
void normalize_document_spans(Document& document);

}  // namespace dovu
