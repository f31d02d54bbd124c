#include "ui/outside_text.hpp"

#include "ui/text.hpp"

#include <QLabel>

#include <algorithm>

namespace dovu::ui {

namespace {

constexpr char16_t first_strong_isolate = 0x2068;
constexpr char16_t pop_directional_isolate = 0x2069;
constexpr char16_t return_symbol = 0x23CE;  // ⏎
constexpr char16_t ellipsis = 0x2026;

bool needs_isolate(QChar c) {
    switch (c.direction()) {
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

// One line's text inside its isolate: a PDI with no opener of its own in the
// text would close the outer isolate, so it is dropped.
void append_run(QString& out, const QString& run) {
    bool isolate = false;
    for (const QChar c : run) {
        if (needs_isolate(c)) {
            isolate = true;
            break;
        }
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
    out += QChar(pop_directional_isolate);
}

bool is_line_break(char16_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c == 0x85; }

// The visible picture of a control character that is not a line break.
QChar visible_control(char16_t c) {
    if (c < 0x20) return QChar(static_cast<char16_t>(0x2400 + c));
    if (c == 0x7f) return QChar(static_cast<char16_t>(0x2421));
    return QChar(static_cast<char16_t>(0xFFFD));  // C1 controls
}

bool is_control(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

QString outside_text(const QString& text, OutsideForm form) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), outside_line_limit) + 4);
    QString run;
    const auto flush = [&] {
        append_run(out, run);
        run.clear();
    };
    int shown = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (form == OutsideForm::line && shown >= outside_line_limit) {
            // Not between the halves of a surrogate pair.
            if (!run.isEmpty() && run.back().isHighSurrogate()) run.chop(1);
            run += QChar(ellipsis);
            break;
        }
        ++shown;
        if (is_line_break(c)) {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            if (form == OutsideForm::line) {
                run += QChar(return_symbol);
            } else {
                flush();
                out += u'\n';
            }
        } else if (c == '\t') {
            run += form == OutsideForm::line ? QChar(u' ') : QChar(u'\t');
        } else if (is_control(c)) {
            run += visible_control(c);
        } else {
            run += QChar(c);
        }
    }
    flush();
    return out;
}

QString outside_text(std::string_view utf8, OutsideForm form) { return outside_text(to_qstring(utf8), form); }

QString outside_button_text(std::string_view utf8) {
    QString text = outside_text(utf8, OutsideForm::line);
    text.replace(u'&', QStringLiteral("&&"));
    return text;
}

void set_outside_label(QLabel& label, std::string_view utf8, OutsideForm form) {
    label.setTextFormat(Qt::PlainText);
    label.setTextInteractionFlags(label.textInteractionFlags() & ~Qt::LinksAccessibleByMouse &
                                  ~Qt::LinksAccessibleByKeyboard);
    label.setOpenExternalLinks(false);
    label.setText(outside_text(utf8, form));
}

}  // namespace dovu::ui
