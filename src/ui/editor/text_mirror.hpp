#pragma once
// A block input's text as UTF-8 beside the QTextDocument that edits it, kept
// in step one change at a time: the document reports which characters an
// edit replaced, and only those (and the line they start in) are converted,
// so a keystroke in a long text costs the edit, not a copy or a scan of the
// whole text. The text is exactly the document's plain text (what
// QTextDocument::toPlainText gives, as UTF-8).
//
// Offsets are converted through the document's lines: the byte offset of
// every line's start is kept, and only the part of one line before the
// offset is counted.

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "editor/colored_input/highlight_cache.hpp"

class QTextBlock;
class QTextDocument;

namespace dovu::ui {

class TextMirror {
public:
    // Starts over with `text`, which `document` was just given.
    void reset(std::string text, const QTextDocument& document);
    // Takes the text as it is, without a document (an input without a widget).
    void assign(std::string text);

    // Follows the document's contentsChange(position, removed, added): its
    // characters [position, position + added) replaced [position, position +
    // removed) of the text before. Answers the bytes that changed (common
    // bytes at both ends of a report larger than the edit left out), or
    // none when the text is the same as before (a change of formats only).
    // A report that does not fit the two texts is followed by comparing the
    // whole text once.
    std::optional<editor::ChangedBytes> follow(const QTextDocument& document, int position, int removed, int added);

    const std::string& text() const { return text_; }
    // The byte offset of a document position, and the position of a byte
    // offset (an offset inside a character counts as its start).
    std::size_t byte_offset(const QTextDocument& document, int position) const;
    int position(const QTextDocument& document, std::size_t byte_offset) const;

    // The bytes of one of the document's paragraphs in the text, and
    // whether a line break follows it (a soft join does not); none while the
    // text is not known to match the document.
    struct LineBytes {
        std::size_t start = 0;
        std::size_t end = 0;
        bool breaks = false;
    };
    std::optional<LineBytes> line_bytes(const QTextBlock& block) const;

    // A paragraph at this document position whose mark (whether a soft join
    // stands before it) an edit outside it changed, once: the copy kept
    // what the separator was before (see follow).
    std::optional<int> take_mend();
    // Whether the separator before `position` is a soft join (true) or a
    // line break (false); none when no separator stands there.
    std::optional<bool> joined_at(int position) const;

private:
    std::optional<editor::ChangedBytes> follow_whole(const QTextDocument& document);
    void index_lines(const QTextDocument& document);
    std::string text_;
    // The document's plain text as UTF-16, position for position, with a
    // paragraph separator for each soft join.
    QString qtext_;
    // The byte offset of the start of each of the document's paragraphs
    // (a piece after a soft join starts where the one before it ends).
    std::vector<std::size_t> line_starts_;
    bool in_step_ = false;
    std::optional<int> mend_at_;
};

}  // namespace dovu::ui
