#include "ui/editor/text_mirror.hpp"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

#include "ui/editor/text_pieces.hpp"
#include "ui/text.hpp"
#include "utf8/utf8.hpp"

namespace dovu::ui {

namespace {

// The characters QTextDocument::toPlainText writes differently from how the
// document holds them: line separators (and frame marks) as "\n", no-break
// spaces as spaces. A paragraph's text never holds a paragraph separator:
// the copy uses it for a soft join (see text_pieces.hpp).
void to_plain(QString& text) {
    for (QChar& c : text) {
        switch (c.unicode()) {
            case 0xfdd0:
            case 0xfdd1:
            case QChar::LineSeparator:
                c = u'\n';
                break;
            case QChar::Nbsp:
                c = u' ';
                break;
            default:
                break;
        }
    }
}

constexpr char16_t kJoin = QChar::ParagraphSeparator;

// The document's plain text with its soft joins kept as kJoin, position for
// position.
QString plain_of(const QTextDocument& document) {
    QString text;
    text.reserve(document.characterCount());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin()) text += is_joined(block) ? QChar(kJoin) : QChar(u'\n');
        text += block.text();
    }
    to_plain(text);
    return text;
}

QString without_joins(QString text) {
    text.remove(QChar(kJoin));
    return text;
}

// The UTF-8 length of [from, to) of a copy that holds joins, which are no
// part of the text.
std::size_t text_bytes(const QString& text, qsizetype from, qsizetype to) {
    const std::size_t all = utf8_offset(text, static_cast<int>(from), static_cast<int>(to));
    const auto joins = std::count(text.cbegin() + from, text.cbegin() + std::max(from, to), QChar(kJoin));
    return all - 3 * static_cast<std::size_t>(joins);
}

// Whether a position falls between the halves of a surrogate pair.
bool splits_pair(const QString& text, qsizetype position) {
    return position > 0 && position < text.size() && text.at(position - 1).isHighSurrogate() &&
           text.at(position).isLowSurrogate();
}

}  // namespace

void TextMirror::reset(std::string text, const QTextDocument& document) {
    text_ = std::move(text);
    qtext_ = plain_of(document);
    // The document keeps "\r\n" as one line break and a no-break space as a
    // space: such a text is only known to match after its first edit.
    in_step_ = to_utf8(without_joins(qtext_)) == text_;
    index_lines(document);
}

void TextMirror::assign(std::string text) {
    text_ = std::move(text);
    qtext_.clear();
    line_starts_.clear();
    in_step_ = false;
}

void TextMirror::index_lines(const QTextDocument& document) {
    line_starts_.clear();
    line_starts_.reserve(static_cast<std::size_t>(document.blockCount()));
    std::size_t at = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        line_starts_.push_back(at);
        const int start = block.position();
        at += text_bytes(qtext_, start, std::min<qsizetype>(start + block.length(), qtext_.size()));
    }
}

std::optional<editor::ChangedBytes> TextMirror::follow_whole(const QTextDocument& document) {
    QString now = plain_of(document);
    std::string bytes = to_utf8(without_joins(now));
    const bool same = bytes == text_;
    const editor::ChangedBytes change = editor::changed_bytes(text_, bytes);
    qtext_ = std::move(now);
    text_ = std::move(bytes);
    in_step_ = true;
    index_lines(document);
    if (same) return std::nullopt;
    return change;
}

std::optional<editor::ChangedBytes> TextMirror::follow(const QTextDocument& document, int position, int removed,
                                                       int added) {
    if (!in_step_) return follow_whole(document);
    const qsizetype old_size = qtext_.size();
    const qsizetype new_size = document.characterCount() - 1;
    qsizetype old_end = qsizetype(position) + removed;
    qsizetype new_end = qsizetype(position) + added;
    // A report may count the document's closing separator into both lengths.
    const qsizetype over = std::max({old_end - old_size, new_end - new_size, qsizetype(0)});
    old_end -= over;
    new_end -= over;
    if (position < 0 || removed < 0 || added < 0 || position > old_end || position > new_end ||
        old_size - old_end != new_size - new_end || splits_pair(qtext_, position) || splits_pair(qtext_, old_end))
        return follow_whole(document);

    // The new characters, read line by line from the document.
    QString piece;
    piece.reserve(new_end - position);
    std::vector<qsizetype> breaks;  // where in `piece` a paragraph ends
    const QTextBlock first = document.findBlock(position);
    // The separator before the paragraph the edit starts in stands outside
    // the edit, and so does what it is. Qt gives a paragraph that an edit
    // removed from its start the mark of the one after it: the copy keeps
    // what the separator was, and the document is to be mended.
    if (const qsizetype before = first.isValid() ? first.position() - 1 : -1;
        before >= 0 && before < position && before < qtext_.size() &&
        (qtext_.at(before) == QChar(kJoin)) != is_joined(first))
        mend_at_ = first.position();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const qsizetype start = block.position();
        if (start > new_end) break;
        const qsizetype separator = start + block.length() - 1;
        const qsizetype from = std::max<qsizetype>(start, position);
        const qsizetype to = std::min<qsizetype>(separator, new_end);
        if (from < to) piece += QStringView(block.text()).sliced(from - start, to - from);
        if (separator >= new_end) break;
        if (separator >= position) {
            breaks.push_back(piece.size());
            piece += is_joined(block.next()) ? QChar(kJoin) : QChar(u'\n');
        }
    }
    const std::size_t first_line = first.isValid() ? static_cast<std::size_t>(first.blockNumber()) : 0;
    const std::size_t new_lines = static_cast<std::size_t>(document.blockCount());
    if (piece.size() != new_end - position || first_line >= line_starts_.size() ||
        line_starts_.size() + breaks.size() < new_lines || (!piece.isEmpty() && piece.back().isHighSurrogate()))
        return follow_whole(document);
    const std::size_t old_breaks = line_starts_.size() + breaks.size() - new_lines;
    if (first_line + old_breaks >= line_starts_.size()) return follow_whole(document);
    to_plain(piece);

    // Bytes of the old characters and of the new ones.
    const std::size_t start = line_starts_[first_line] + text_bytes(qtext_, first.position(), position);
    const std::size_t old_length = text_bytes(qtext_, position, old_end);
    if (start + old_length > text_.size()) return follow_whole(document);
    const std::string bytes = to_utf8(without_joins(piece));

    // The lines: those that ended inside the old characters go, those that
    // end inside the new ones come, and every later one moves.
    std::vector<std::size_t> added_starts;
    added_starts.reserve(breaks.size());
    std::size_t counted = 0;
    qsizetype counted_to = 0;
    for (qsizetype at : breaks) {
        counted += text_bytes(piece, counted_to, at + 1);
        counted_to = at + 1;
        added_starts.push_back(start + counted);
    }
    const auto erase_from = line_starts_.begin() + static_cast<std::ptrdiff_t>(first_line + 1);
    const auto kept = line_starts_.erase(erase_from, erase_from + static_cast<std::ptrdiff_t>(old_breaks));
    const auto moved = line_starts_.insert(kept, added_starts.begin(), added_starts.end()) +
                       static_cast<std::ptrdiff_t>(added_starts.size());
    for (auto it = moved; it != line_starts_.end(); ++it) *it = *it - old_length + bytes.size();

    // What actually differs: a report may cover more than the edit.
    const std::string_view was = std::string_view(text_).substr(start, old_length);
    std::size_t prefix = 0;
    const std::size_t shorter = std::min(was.size(), bytes.size());
    while (prefix < shorter && was[prefix] == bytes[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix && was[was.size() - 1 - suffix] == bytes[bytes.size() - 1 - suffix]) ++suffix;
    const bool same = was.size() == bytes.size() && prefix == was.size();
    editor::ChangedBytes change{start + prefix, start + old_length - suffix, start + bytes.size() - suffix};

    text_.replace(start, old_length, bytes);
    qtext_.replace(position, old_end - position, piece);
    if (same) return std::nullopt;
    // The changed bytes start and end on character boundaries of both texts.
    while (change.start > start && !utf8::is_char_boundary(text_, change.start)) --change.start;
    while (change.new_end < start + bytes.size() && !utf8::is_char_boundary(text_, change.new_end)) {
        ++change.new_end;
        ++change.old_end;
    }
    return change;
}

std::size_t TextMirror::byte_offset(const QTextDocument& document, int position) const {
    // Until the text is known to match the document (see reset), the
    // offsets are those of the document's text, kept inside the text.
    const qsizetype at = std::clamp<qsizetype>(position, 0, qtext_.size());
    const QTextBlock block = document.findBlock(static_cast<int>(at));
    const std::size_t line = block.isValid() ? static_cast<std::size_t>(block.blockNumber()) : 0;
    const std::size_t offset = block.isValid() && line < line_starts_.size()
                                   ? line_starts_[line] + text_bytes(qtext_, block.position(), at)
                                   : text_bytes(qtext_, 0, at);
    return std::min(offset, text_.size());
}

int TextMirror::position(const QTextDocument& document, std::size_t byte_offset) const {
    byte_offset = std::min(byte_offset, text_.size());
    if (line_starts_.empty()) return utf16_offset(text_, byte_offset);
    // At a soft join the offset is the start of the piece after it.
    const auto after = std::ranges::upper_bound(line_starts_, byte_offset);
    const std::size_t line = static_cast<std::size_t>(after - line_starts_.begin()) - 1;
    const QTextBlock block = document.findBlockByNumber(static_cast<int>(line));
    if (!block.isValid()) return utf16_offset(text_, byte_offset);
    const std::size_t start = std::min(line_starts_[line], text_.size());
    const int inside = utf16_offset(std::string_view(text_).substr(start), byte_offset - start);
    return block.position() + std::min(inside, std::max(0, block.length() - 1));
}

std::optional<int> TextMirror::take_mend() {
    const std::optional<int> at = mend_at_;
    mend_at_.reset();
    return at;
}

std::optional<bool> TextMirror::joined_at(int position) const {
    if (position <= 0 || position > qtext_.size()) return std::nullopt;
    const QChar separator = qtext_.at(position - 1);
    if (separator == QChar(kJoin)) return true;
    if (separator == QChar(u'\n')) return false;
    return std::nullopt;
}

std::optional<TextMirror::LineBytes> TextMirror::line_bytes(const QTextBlock& block) const {
    if (!in_step_ || !block.isValid()) return std::nullopt;
    const std::size_t line = static_cast<std::size_t>(block.blockNumber());
    if (line >= line_starts_.size()) return std::nullopt;
    const bool last = line + 1 == line_starts_.size();
    const qsizetype separator = block.position() + block.length() - 1;
    const bool breaks = !last && separator < qtext_.size() && qtext_.at(separator) != QChar(kJoin);
    const std::size_t end = last ? text_.size() : line_starts_[line + 1] - (breaks ? 1 : 0);
    if (line_starts_[line] > end || end > text_.size()) return std::nullopt;
    return LineBytes{line_starts_[line], end, breaks};
}

}  // namespace dovu::ui
