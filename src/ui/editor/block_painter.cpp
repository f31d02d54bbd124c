#include "ui/editor/block_painter.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

#include "editor/colored_input/colored_runs.hpp"
#include "suggestions/suggestions.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

namespace {

// The width of the marker after a selected line's last character.
constexpr double kLineBreakMarker = 6;

// One paragraph of the document (a QTextBlock) with its bytes in the text,
// and whether a line break follows it (not after a piece of a long line).
struct Line {
    QTextBlock block;
    std::size_t start = 0;
    std::size_t end = 0;
    bool breaks = false;
};

// The lines whose bounds meet [top, bottom), first to last, by the line
// breaks of a text not known to match the document yet (which then holds no
// soft join).
std::vector<Line> lines_by_breaks(QTextDocument& document, QTextBlock block, std::string_view text, double top,
                                  double bottom) {
    std::vector<Line> out;
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    std::size_t start = 0;
    for (int k = block.blockNumber(); k > 0; --k) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return out;  // text and document disagree
        start = nl + 1;
    }
    while (block.previous().isValid() && layout->blockBoundingRect(block.previous()).bottom() > top) {
        block = block.previous();
        const std::size_t before = start >= 2 ? text.rfind('\n', start - 2) : std::string_view::npos;
        start = before == std::string_view::npos ? 0 : before + 1;
    }
    for (; block.isValid(); block = block.next()) {
        const QRectF bounds = layout->blockBoundingRect(block);
        if (bounds.top() >= bottom) break;
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        if (bounds.bottom() > top) out.push_back(Line{block, start, end, nl != std::string_view::npos});
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// The paragraphs whose bounds meet [top, bottom), first to last.
std::vector<Line> lines_in_band(QTextDocument& document, const TextMirror& mirror, double top, double bottom) {
    std::vector<Line> out;
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    if (layout == nullptr || bottom <= top) return out;
    const int position = layout->hitTest(QPointF(1, std::max(0.0, top)), Qt::FuzzyHit);
    QTextBlock block = document.findBlock(std::max(0, position));
    if (!block.isValid()) block = document.begin();
    if (!mirror.line_bytes(block)) return lines_by_breaks(document, block, mirror.text(), top, bottom);
    // The hit may land a line late; step back while the line before still
    // reaches into the band.
    while (block.previous().isValid() && layout->blockBoundingRect(block.previous()).bottom() > top)
        block = block.previous();
    for (; block.isValid(); block = block.next()) {
        const QRectF bounds = layout->blockBoundingRect(block);
        if (bounds.top() >= bottom) break;
        const std::optional<TextMirror::LineBytes> bytes = mirror.line_bytes(block);
        if (!bytes) return {};  // text and document disagree
        if (bounds.bottom() > top) out.push_back(Line{block, bytes->start, bytes->end, bytes->breaks});
    }
    return out;
}

// UTF-16 positions in the line of byte offsets of the text; none when the
// line's length does not match the document's (they are out of step).
std::optional<std::vector<int>> line_positions(const Line& line, std::string_view text,
                                               std::vector<std::size_t> offsets) {
    const std::string_view bytes = text.substr(line.start, line.end - line.start);
    for (std::size_t& offset : offsets) offset = std::clamp(offset, line.start, line.end) - line.start;
    offsets.push_back(bytes.size());
    std::vector<int> positions = utf16_offsets(bytes, offsets);
    if (positions.back() != line.block.length() - 1) return std::nullopt;
    positions.pop_back();
    return positions;
}

}  // namespace

bool BlockPainter::set_setup(PaintSetup setup) {
    if (setup == setup_) return false;
    setup_ = std::move(setup);
    ++setup_revision_;
    return true;
}

const std::vector<BlockPainter::Token>& BlockPainter::tokens_of(std::string_view text) {
    if (text != token_text_) {
        token_text_.assign(text);
        tokens_.clear();
        for (const MentionHighlight& h : mention_highlights(text)) tokens_.push_back({h.start, h.end, h.opacity});
    }
    return tokens_;
}

bool BlockPainter::paints_anything(std::string_view text, bool highlighted) const {
    if (setup_.selection) return true;
    if (text.empty()) return false;
    return highlighted || !setup_.spans.empty() ||
           (setup_.tokens && (text.find('#') != std::string_view::npos || text.find('@') != std::string_view::npos));
}

void BlockPainter::recolor(QTextDocument& document, const TextMirror& mirror,
                           const code::SyntaxHighlighter* highlighter, std::uint64_t highlight_revision, bool composing,
                           double top, double bottom) {
    const std::string_view text = mirror.text();
    const Key key{setup_revision_, highlight_revision, highlighter, composing};
    if (!(key == key_)) {
        key_ = key;
        if (++stamp_ <= 0) stamp_ = 1;
    }
    std::vector<Line> lines = lines_in_band(document, mirror, top, bottom);
    std::erase_if(lines, [this](const Line& line) { return line.block.userState() == stamp_; });
    if (lines.empty()) return;

    std::vector<code::HighlightRun> runs;
    const bool plain = composing || text.empty();
    if (highlighter != nullptr && !plain && highlighter->text() == text) {
        runs = highlighter->runs(lines.front().start, lines.back().end,
                                 setup_.dark ? code::SyntaxTheme::Dark : code::SyntaxTheme::Light);
    }
    // The lines given other formats are laid out again in one pass (inside
    // the document's contentsChange, together with the edit's own).
    int dirty_from = -1;
    int dirty_to = -1;
    for (const Line& line : lines) {
        QList<QTextLayout::FormatRange> formats;
        if (!plain) {
            const std::vector<editor::ColoredRun> colored = editor::colored_runs(
                text, line.start, line.end, runs, setup_.spans, setup_.default_color, setup_.dark);
            std::vector<std::size_t> offsets;
            offsets.reserve(colored.size() * 2);
            for (const editor::ColoredRun& run : colored) {
                offsets.push_back(run.start);
                offsets.push_back(run.end);
            }
            const auto positions = line_positions(line, text, std::move(offsets));
            if (positions) {
                for (std::size_t i = 0; i < colored.size(); ++i) {
                    const editor::ColoredRun& run = colored[i];
                    if (run.color == setup_.default_color && !run.background) continue;
                    QTextLayout::FormatRange range;
                    range.start = (*positions)[2 * i];
                    range.length = (*positions)[2 * i + 1] - range.start;
                    if (range.length <= 0) continue;
                    range.format.setForeground(to_qcolor(run.color));
                    if (run.background) range.format.setBackground(to_qcolor(*run.background));
                    formats.push_back(range);
                }
            }
        }
        // The document selection's part of the line in the colour that
        // reads on the selection (painted under it by paint_under).
        if (setup_.selection && setup_.selection_text.isValid() && setup_.selection->first < line.end &&
            line.start < setup_.selection->second) {
            const std::size_t from = std::max(setup_.selection->first, line.start);
            const std::size_t to = std::min(setup_.selection->second, line.end);
            if (const auto positions = line_positions(line, text, {from, to}); positions && from < to) {
                QTextLayout::FormatRange range;
                range.start = (*positions)[0];
                range.length = (*positions)[1] - range.start;
                range.format.setForeground(setup_.selection_text);
                if (range.length > 0) formats.push_back(range);
            }
        }
        QTextLayout* layout = line.block.layout();
        if (layout != nullptr && formats != layout->formats()) {
            layout->setFormats(formats);
            if (dirty_from < 0) dirty_from = line.block.position();
            dirty_to = line.block.position() + line.block.length();
        }
        QTextBlock block = line.block;
        block.setUserState(stamp_);
    }
    if (dirty_from >= 0) document.markContentsDirty(dirty_from, dirty_to - dirty_from);
}

std::vector<PaintQuad> BlockPainter::quads(QTextDocument& document, const TextMirror& mirror, double top,
                                           double bottom) {
    const std::string_view text = mirror.text();
    std::vector<PaintQuad> out;
    const bool with_tokens = setup_.tokens && !text.empty();
    if (!with_tokens && !setup_.selection) return out;
    const std::vector<Token> no_tokens;
    const std::vector<Token>& tokens = with_tokens ? tokens_of(text) : no_tokens;
    if (tokens.empty() && !setup_.selection) return out;
    QAbstractTextDocumentLayout* doc_layout = document.documentLayout();
    for (const Line& line : lines_in_band(document, mirror, top, bottom)) {
        QTextLayout* layout = line.block.layout();
        if (layout == nullptr) continue;
        const QPointF origin = doc_layout->blockBoundingRect(line.block).topLeft();
        std::vector<std::size_t> offsets;
        std::vector<const Token*> here;
        for (const Token& token : tokens) {
            if (token.start >= line.start && token.end <= line.end && token.start < token.end) {
                here.push_back(&token);
                offsets.push_back(token.start);
                offsets.push_back(token.end);
            }
        }
        std::size_t sel_start = 0, sel_end = 0;
        if (setup_.selection) {
            sel_start = setup_.selection->first;
            sel_end = setup_.selection->second;
            offsets.push_back(sel_start);
            offsets.push_back(sel_end);
        }
        const auto positions = line_positions(line, text, offsets);
        if (!positions) continue;
        const int line_length = line.block.length() - 1;
        // Rows and tokens both run in text order: each row looks only at the
        // tokens from the first that has not ended before it, and only rows
        // inside the band are looked at, so a long line with many tokens
        // costs its rows plus its tokens.
        std::size_t first_token = 0;
        for (int r = 0; r < layout->lineCount(); ++r) {
            const QTextLine row = layout->lineAt(r);
            const int a = row.textStart();
            const int b = r + 1 == layout->lineCount() ? line_length : a + row.textLength();
            const double y = origin.y() + row.y();
            const double height = row.height();
            if (y >= bottom) break;
            if (y + height <= top) continue;
            while (first_token < here.size() && (*positions)[2 * first_token + 1] <= a) ++first_token;
            for (std::size_t t = first_token; t < here.size() && (*positions)[2 * t] < b; ++t) {
                const int s = std::max((*positions)[2 * t], a);
                const int e = std::min((*positions)[2 * t + 1], b);
                if (s >= e) continue;
                const double x1 = origin.x() + row.cursorToX(s) - 1;
                const double x2 = origin.x() + row.cursorToX(e) + 1;
                out.push_back({QRectF(x1, y + 2, x2 - x1, std::max(0.0, height - 4)),
                               to_qcolor(setup_.primary, here[t]->opacity), 7});
            }
            if (!setup_.selection) continue;
            // A line-break marker follows the last row of a line the
            // selection runs through (and the block's last one when the
            // selection goes on into the next block); a piece of a long line
            // ends in no line break.
            const bool last_row = r + 1 == layout->lineCount();
            const bool extend =
                last_row && ((setup_.selection_continues && line.end == text.size()) ||
                             (line.breaks && line.end >= sel_start && line.end < sel_end));
            const int ss = (*positions)[2 * here.size()];
            const int se = (*positions)[2 * here.size() + 1];
            const bool meets = sel_start < line.end && line.start < sel_end && std::max(ss, a) < std::min(se, b);
            if (meets) {
                const double x1 = origin.x() + row.cursorToX(std::max(ss, a));
                const double x2 = origin.x() + row.cursorToX(std::min(se, b)) + (extend ? kLineBreakMarker : 0);
                out.push_back({QRectF(x1, y, x2 - x1, height), setup_.selection_color, 2});
            } else if (extend) {
                const double x = origin.x() + row.cursorToX(b);
                out.push_back({QRectF(x, y, kLineBreakMarker, height), setup_.selection_color, 2});
            }
        }
    }
    return out;
}

bool BlockPainter::paint_under(QPainter& painter, QTextDocument& document, const TextMirror& mirror,
                               const QRectF& rect) {
    const std::vector<PaintQuad> all = quads(document, mirror, rect.top(), rect.bottom());
    if (all.empty()) return false;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    for (const PaintQuad& quad : all) {
        if (!quad.rect.intersects(rect)) continue;
        painter.setBrush(quad.color);
        painter.drawRoundedRect(quad.rect, quad.radius, quad.radius);
    }
    painter.restore();
    return true;
}

}  // namespace dovu::ui
