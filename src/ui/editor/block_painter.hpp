#pragma once
// The colours of one block's input, put onto Qt's own text layout: the text
// colour of every character (colour span over syntax colour over the block
// colour) and span backgrounds become format ranges on the lines' layouts,
// and what lies under the text — #tag and @mention pills, the part of the
// document selection in this block and its line-break markers — is painted
// before the input paints its text. Only lines inside the visible band are
// given formats; a line's formats are set again only when they changed, so
// after an edit only the lines whose colours changed are repainted.

#include <QColor>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/document.hpp"
#include "editor/code/highlighter.hpp"
#include "ui/editor/text_mirror.hpp"

class QPainter;
class QTextDocument;

namespace dovu::ui {

// What a block is painted with, given at every render.
struct PaintSetup {
    ColorSpans spans;
    // The block colour's text shade, or the theme's foreground.
    std::uint32_t default_color = 0;
    bool dark = false;
    // Pills behind #tags and @mentions (never in Code blocks).
    bool tokens = false;
    std::uint32_t primary = 0;
    QColor selection_color;
    // The text of the selection, over selection_color.
    QColor selection_text;
    // The document selection's part of this block, and whether it runs on
    // past the block.
    std::optional<std::pair<std::size_t, std::size_t>> selection;
    bool selection_continues = false;
    friend bool operator==(const PaintSetup&, const PaintSetup&) = default;
};

// A rectangle painted under the text, in the document's coordinates.
struct PaintQuad {
    QRectF rect;
    QColor color;
    double radius = 0;
};

class BlockPainter {
public:
    // Returns true when the setup differs from the last one.
    bool set_setup(PaintSetup setup);
    const PaintSetup& setup() const { return setup_; }

    // Gives the lines of `document` that meet the band [top, bottom) their
    // formats for its text (`mirror`, the document's text as UTF-8) and the highlighter's
    // runs. `highlight_revision` changes whenever the runs may have; while
    // `composing`, every line is plain. Called from the document's
    // contentsChange, the lines it changes are laid out in the edit's own
    // layout pass (by their layout from before the edit; lines the edit
    // made are coloured after it).
    void recolor(QTextDocument& document, const TextMirror& mirror, const code::SyntaxHighlighter* highlighter,
                 std::uint64_t highlight_revision, bool composing, double top, double bottom);

    // The quads under the lines that meet the band, in painting order.
    std::vector<PaintQuad> quads(QTextDocument& document, const TextMirror& mirror, double top, double bottom);
    // Paints them; true when there was anything to paint.
    bool paint_under(QPainter& painter, QTextDocument& document, const TextMirror& mirror, const QRectF& rect);
    // Whether the painter adds anything to what the input paints itself.
    bool paints_anything(std::string_view text, bool highlighted) const;

private:
    PaintSetup setup_;
    int stamp_ = 1;
    std::uint64_t setup_revision_ = 0;
    struct Key {
        std::uint64_t setup = 0;
        std::uint64_t highlight = 0;
        const void* highlighter = nullptr;
        bool composing = false;
        bool operator==(const Key&) const = default;
    } key_;
    std::string token_text_;
    struct Token {
        std::size_t start = 0;
        std::size_t end = 0;
        float opacity = 0;
    };
    std::vector<Token> tokens_;
    const std::vector<Token>& tokens_of(std::string_view text);
};

}  // namespace dovu::ui
