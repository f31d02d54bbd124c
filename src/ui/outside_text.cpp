#include "ui/outside_text.hpp"

#include "ui/text.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace dovu::ui {

namespace {

constexpr char16_t first_strong_isolate = 0x2068;
constexpr char16_t pop_directional_isolate = 0x2069;
constexpr char16_t return_symbol = 0x23CE;  // ⏎
constexpr char16_t ellipsis = 0x2026;

bool needs_isolate(char32_t c) {
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirPDF:
    case QChar::DirRLI:
    case QChar::DirLRI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

bool is_isolate_opener(char16_t c) { return c == 0x2066 || c == 0x2067 || c == 0x2068; }
bool is_isolate_control(char16_t c) { return is_isolate_opener(c) || c == pop_directional_isolate; }

// One line's text inside its isolate: a PDI with no opener of its own in the
// text would close the outer isolate, so it is dropped; an isolate the text
// opens and leaves open is closed before the outer one closes (else the
// outer PDI would close it and leave the outer isolate open).
// Whether the run is one closed isolate as a whole (an earlier pass's
// result): its first character opens an isolate that only its last closes.
bool already_isolated(const QString& run) {
    if (run.size() < 2 || !is_isolate_opener(run.front().unicode()) || run.back() != QChar(pop_directional_isolate))
        return false;
    int open = 0;
    for (qsizetype i = 0; i < run.size(); ++i) {
        const char16_t u = run[i].unicode();
        if (is_isolate_opener(u)) {
            ++open;
        } else if (u == pop_directional_isolate && --open == 0) {
            return i == run.size() - 1;
        }
    }
    return false;
}

void append_run(QString& out, const QString& run) {
    if (already_isolated(run)) {
        out += run;
        return;
    }
    bool isolate = false;
    for (qsizetype i = 0; i < run.size() && !isolate; ++i) {
        char32_t c = run[i].unicode();
        if (run[i].isHighSurrogate() && i + 1 < run.size() && run[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(run[i], run[i + 1]);
            ++i;
        }
        isolate = needs_isolate(c);
    }
    if (!isolate) {
        out += run;
        return;
    }
    out += QChar(first_strong_isolate);
    int open = 0;
    for (const QChar c : run) {
        const char16_t u = c.unicode();
        if (is_isolate_opener(u)) {
            ++open;
        } else if (u == pop_directional_isolate) {
            if (open == 0) continue;
            --open;
        }
        out += c;
    }
    for (; open > 0; --open) out += QChar(pop_directional_isolate);
    out += QChar(pop_directional_isolate);
}

// The visible form of a control character that is not a line break: its
// code written out ("\x1B"). The control pictures of U+2400 and after are
// missing from the fonts the window uses and would be drawn as boxes.
void append_visible_control(QString& out, char16_t c) {
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    out += u'\\';
    out += u'x';
    out += QChar(digits[(c >> 4) & 0xF]);
    out += QChar(digits[c & 0xF]);
}

bool is_control(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

QString outside_text(const QString& text, OutsideForm form) {
    const int limit = form == OutsideForm::line ? outside_line_limit : outside_lines_limit;
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), limit) + 8);
    QString run;
    const auto flush = [&] {
        append_run(out, run);
        run.clear();
    };
    int shown = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (shown >= limit) {
            // Not between the halves of a surrogate pair.
            if (!run.isEmpty() && run.back().isHighSurrogate()) run.chop(1);
            run += QChar(ellipsis);
            break;
        }
        // The isolate controls of an earlier pass are not the text's own
        // length.
        if (!is_isolate_control(c)) ++shown;
        if (is_line_break(c)) {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            if (form == OutsideForm::line) {
                run += QChar(return_symbol);
            } else {
                flush();
                out += u'\n';
            }
            continue;
        }
        if (c == '\t') {
            run += form == OutsideForm::line ? QChar(u' ') : QChar(u'\t');
            continue;
        }
        if (is_control(c)) {
            append_visible_control(run, c);
        } else {
            run += QChar(c);
        }
    }
    flush();
    return out;
}

QString outside_text(std::string_view utf8, OutsideForm form) { return outside_text(to_qstring(utf8), form); }

std::string outside_part(std::string_view utf8, OutsideForm form) { return to_utf8(outside_text(utf8, form)); }

QString outside_button_text(const QString& text) {
    QString shown = outside_text(text, OutsideForm::line);
    shown.replace(u'&', QStringLiteral("&&"));
    return shown;
}

QString outside_button_text(std::string_view utf8) { return outside_button_text(to_qstring(utf8)); }

void set_outside_label(QLabel& label, const QString& text, OutsideForm form) {
    label.setTextFormat(Qt::PlainText);
    label.setTextInteractionFlags(label.textInteractionFlags() & ~Qt::LinksAccessibleByMouse &
                                  ~Qt::LinksAccessibleByKeyboard);
    label.setOpenExternalLinks(false);
    const QString shown = outside_text(text, form);
    if (label.text() != shown) label.setText(shown);
}

void set_outside_label(QLabel& label, std::string_view utf8, OutsideForm form) {
    set_outside_label(label, to_qstring(utf8), form);
}

QString outside_elided(const QFontMetrics& metrics, const QString& shown, int width, int flags) {
    QString cut = metrics.elidedText(shown, Qt::ElideRight, width, flags);
    if (cut == shown) return cut;
    int open = 0;
    for (const QChar c : cut) {
        if (is_isolate_opener(c.unicode())) ++open;
        else if (c.unicode() == pop_directional_isolate && open > 0) --open;
    }
    for (; open > 0; --open) cut += QChar(pop_directional_isolate);
    return cut;
}

QString plain_tooltip(const QString& text) {
    if (text.isEmpty()) return {};
    // A tooltip in rich text is laid out by the text document, where this
    // style keeps the spaces and line breaks of the plain text.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>")
        .arg(outside_text(text, OutsideForm::lines).toHtmlEscaped());
}

void set_plain_tooltip(QWidget& widget, const QString& text) {
    const QString tip = plain_tooltip(text);
    if (widget.toolTip() != tip) widget.setToolTip(tip);
    const QString description = outside_text(text, OutsideForm::lines);
    if (widget.accessibleDescription() != description) widget.setAccessibleDescription(description);
}

}  // namespace dovu::ui
