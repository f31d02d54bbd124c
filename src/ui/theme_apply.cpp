#include "ui/theme_apply.hpp"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QIconEngine>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/app_state.hpp"

namespace dovu::ui {

namespace {

ThemePalette g_palette = builtin_theme_palette(false);
ThemeInks g_inks = theme_inks(g_palette);
bool g_dark = false;

// The widgets that follow the theme, with what each does on a change.
struct Follower {
    QPointer<QWidget> widget;
    std::function<void()> apply;
};
std::vector<Follower>& followers() {
    static std::vector<Follower> list;
    return list;
}
bool g_applying = false;

// The property that holds a widget's tone.
constexpr const char* kToneProperty = "themeTone";

void paint_tone(QWidget* widget, Tone tone) {
    QPalette palette = widget->palette();
    if (tone == Tone::AccentFill) {
        widget->setAutoFillBackground(true);
        palette.setColor(QPalette::Window, to_qcolor(g_palette.soft_accent));
    } else {
        const std::uint32_t ink = tone == Tone::Muted ? g_inks.muted : tone == Tone::Danger ? g_inks.danger : g_inks.primary;
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            palette.setColor(QPalette::Active, role, to_qcolor(ink));
            palette.setColor(QPalette::Inactive, role, to_qcolor(ink));
        }
    }
    widget->setPalette(palette);
}

// The widget kit's own colours for the mode, before the theme's roles.
QPalette mode_defaults(bool dark) {
    QStyle* fusion = QStyleFactory::create("Fusion");
    QPalette base = fusion ? fusion->standardPalette() : QPalette();
    delete fusion;
    if (!dark) return base;
    // A dark set derived from a dark button and window colour.
    QPalette palette(QColor(0x35, 0x35, 0x35), QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    return palette;
}

QIcon standard_clear_icon(Qt::LayoutDirection direction);

// An input that takes text in a frame of its own (an inline editor without
// a frame shows itself by its caret).
bool framed_input(const QWidget* widget) {
    if (widget == nullptr) return true;
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return line->hasFrame();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return plain->frameShape() != QFrame::NoFrame && !plain->isReadOnly();
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget))
        return rich->frameShape() != QFrame::NoFrame && !rich->isReadOnly();
    return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

// A check box or radio button that is on (or partly on): the box filled in
// the accent ink, its mark (a tick, a dash, a dot) in the colour that reads
// on the accent.
void draw_chosen_indicator(bool radio, const QStyleOption& option, QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool enabled = option.state & QStyle::State_Enabled;
    QColor fill = to_qcolor(g_inks.primary);
    if (!enabled) fill = to_qcolor(g_inks.muted);
    const QColor mark = to_qcolor(g_palette.on_primary);
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(fill, 1));
    painter.setBrush(fill);
    if (radio) {
        painter.drawEllipse(box);
        const double r = box.width() / 5.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(mark);
        painter.drawEllipse(box.center(), r, r);
    } else {
        painter.drawRoundedRect(box, 2.0, 2.0);
        QPen pen(mark, std::max(1.5, box.width() / 7.0));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const double w = box.width(), h = box.height();
        const QPointF o = box.topLeft();
        if (option.state & QStyle::State_NoChange) {
            painter.drawLine(o + QPointF(w * 0.27, h * 0.5), o + QPointF(w * 0.73, h * 0.5));
        } else {
            const QPointF tick[3] = {o + QPointF(w * 0.25, h * 0.52), o + QPointF(w * 0.43, h * 0.70),
                                     o + QPointF(w * 0.76, h * 0.32)};
            painter.drawPolyline(tick, 3);
        }
    }
    painter.restore();
}

void draw_edge(QPainter& painter, const QRect& rect, double radius, bool round) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, radius > 0.0 || round);
    painter.setPen(QPen(to_qcolor(g_inks.control_edge), 1));
    painter.setBrush(Qt::NoBrush);
    const QRectF edge = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (round) {
        painter.drawEllipse(edge);
    } else if (radius > 0.0) {
        painter.drawRoundedRect(edge, radius, radius);
    } else {
        painter.drawRect(edge);
    }
    painter.restore();
}

// The icon of a line edit's clear button, asked of the style only when it is
// first drawn or measured. Fusion's own lookup (the icon theme, then every
// image format plug-in Qt has, to read a built-in PNG) costs more than the
// rest of a line edit, and the button stays hidden until there is text.
class DeferredClearIcon final : public QIconEngine {
public:
    explicit DeferredClearIcon(Qt::LayoutDirection direction) : direction_(direction) {}

    QIconEngine* clone() const override { return new DeferredClearIcon(direction_); }
    QString key() const override { return QStringLiteral("dovu-deferred-clear"); }
    bool isNull() override { return false; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }

private:
    QIcon icon() const { return standard_clear_icon(direction_); }

    Qt::LayoutDirection direction_;
};

// Fusion, with the clear button's icon made on first use and then kept.
class ProgramStyle final : public QProxyStyle {
public:
    ProgramStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
        if (which != SP_LineEditClearButton) return QProxyStyle::standardIcon(which, option, widget);
        const Qt::LayoutDirection direction = option   ? option->direction
                                              : widget ? widget->layoutDirection()
                                                       : QGuiApplication::layoutDirection();
        return QIcon(new DeferredClearIcon(direction));
    }

    // Fusion's edges of inputs, check boxes, radio buttons and buttons are
    // a shade of the window colour that fades into it (under 1.5:1, near
    // 1:1 in the dark theme): drawn again over them in the theme's edge
    // colour.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // The keyboard focus shows as the theme's ring around the widget
        // (ThemedWidgets): Fusion's own dotted rectangle inside it would be
        // a second indicator, cutting through the text. A list's current
        // row keeps its rectangle (the ring goes around the whole list).
        if (element == PE_FrameFocusRect && qobject_cast<const QAbstractItemView*>(widget) == nullptr) return;
        // A chosen check box or radio button is filled in the accent colour
        // with its mark on it: Fusion's mark alone differs too little from
        // an empty box in the dark theme.
        if ((element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) &&
            (option->state & (State_On | State_NoChange))) {
            draw_chosen_indicator(element == PE_IndicatorRadioButton, *option, *painter);
            return;
        }
        if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) {
            // Fusion colours the box's edge for the focus as well: the ring
            // alone shows it.
            QStyleOptionButton unfocused;
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) unfocused = *button;
            else static_cast<QStyleOption&>(unfocused) = *option;
            unfocused.state &= ~State_HasFocus;
            QProxyStyle::drawPrimitive(element, &unfocused, painter, widget);
        } else {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
        switch (element) {
            case PE_FrameLineEdit:
                if (framed_input(widget)) draw_edge(*painter, option->rect, 2.0, false);
                break;
            case PE_Frame:
                if (widget != nullptr && framed_input(widget)) draw_edge(*painter, option->rect, 0.0, false);
                break;
            case PE_IndicatorCheckBox:
                draw_edge(*painter, option->rect, 1.0, false);
                break;
            case PE_IndicatorRadioButton:
                draw_edge(*painter, option->rect, 0.0, true);
                break;
            case PE_PanelButtonCommand:
                // A flat button shows itself by its text (and its hover).
                if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
                    button == nullptr || !(button->features & QStyleOptionButton::Flat))
                    draw_edge(*painter, option->rect, 2.0, false);
                break;
            default:
                break;
        }
    }

    // Fusion's clear icon for the direction (Fusion gives the same one on
    // every call).
    QIcon clear_icon(Qt::LayoutDirection direction) const {
        QIcon& icon = made_[direction == Qt::RightToLeft ? 1 : 0];
        if (icon.isNull()) icon = fusion_clear_icon(*baseStyle(), direction);
        return icon;
    }

    static QIcon fusion_clear_icon(const QStyle& fusion, Qt::LayoutDirection direction) {
        QStyleOption option;
        option.direction = direction;
        return fusion.standardIcon(SP_LineEditClearButton, &option, nullptr);
    }

private:
    mutable QIcon made_[2];
};

QIcon standard_clear_icon(Qt::LayoutDirection direction) {
    QStyle* style = QApplication::style();
    if (const auto* ours = dynamic_cast<const ProgramStyle*>(style)) return ours->clear_icon(direction);
    return ProgramStyle::fusion_clear_icon(*style, direction);
}

// What every widget shows of the theme, whoever made it and whenever:
// - the keyboard focus drawn over whatever the focused widget painted: a
//   ring in the theme's focus colour just inside its edge (inside, so that
//   no parent's edge or scroll area cuts it off); text inputs without a
//   frame of their own (the note's blocks) show the focus by their caret;
// - a widget's tone painted again whenever a style sheet above it was
//   replaced (the sheet puts back the palette the widget had when its
//   first sheet came, in the colours of that time).
class ThemedWidgets final : public QObject {
public:
    explicit ThemedWidgets(QApplication& app) : QObject(&app) {
        app.installEventFilter(this);
        connect(&app, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            for (QWidget* w : {old, now})
                if (w != nullptr) {
                    w->update();
                    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) area->viewport()->update();
                }
        });
    }

    static bool shows_ring(const QWidget* focused) {
        if (focused == nullptr) return false;
        if (qobject_cast<const QLineEdit*>(focused) != nullptr || qobject_cast<const QPlainTextEdit*>(focused) != nullptr ||
            qobject_cast<const QTextEdit*>(focused) != nullptr)
            return framed_input(focused);
        return true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::StyleChange && watched->isWidgetType()) {
            if (const QVariant tone = watched->property(kToneProperty); tone.isValid())
                paint_tone(static_cast<QWidget*>(watched), static_cast<Tone>(tone.toInt()));
            return false;
        }
        if (event->type() != QEvent::Paint || watched == painting_ || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        const std::optional<Qt::Edge> chosen = chosen_edge(widget);
        QWidget* focused = QApplication::focusWidget();
        const auto* area = qobject_cast<const QAbstractScrollArea*>(focused);
        const bool ring = focused != nullptr && (widget == focused || (area != nullptr && widget == area->viewport())) &&
                          shows_ring(focused);
        if (!ring && !chosen) return false;
        // The widget paints first, as it would without the marks.
        painting_ = watched;
        QCoreApplication::sendEvent(watched, event);
        painting_ = nullptr;
        QPainter painter(widget);
        painter.setRenderHint(QPainter::Antialiasing);
        if (chosen) draw_chosen_bar(painter, widget->rect(), *chosen, widget->layoutDirection());
        if (ring) {
            painter.setPen(QPen(to_qcolor(g_inks.focus_ring), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(widget->rect()).adjusted(1, 1, -1, -1), 3, 3);
        }
        return true;
    }

    // Where a chosen tab, section, option or row shows its bar: a checked
    // button under its text, a selected row of a list at its start.
    static std::optional<Qt::Edge> chosen_edge(const QWidget* widget) {
        if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
            if (button->isCheckable() && button->isChecked()) return Qt::BottomEdge;
            return std::nullopt;
        }
        if (widget->property("row").toBool() && widget->property("selected").toBool()) return Qt::LeftEdge;
        return std::nullopt;
    }

private:
    QObject* painting_ = nullptr;
};

}  // namespace

void prepare_deferred_icons() {
    if (const auto* ours = dynamic_cast<const ProgramStyle*>(QApplication::style()))
        (void)ours->clear_icon(QGuiApplication::layoutDirection());
}

QColor to_qcolor(std::uint32_t rgb, float opacity) {
    QColor c(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF));
    c.setAlphaF(std::clamp(opacity, 0.0f, 1.0f));
    return c;
}

QPalette theme_qpalette(bool dark, const Preferences* preferences) {
    const ThemePalette colors = theme_palette(dark, preferences);
    QPalette palette = mode_defaults(dark);
    auto set_all = [&](QPalette::ColorRole role, const QColor& color) {
        palette.setColor(QPalette::Active, role, color);
        palette.setColor(QPalette::Inactive, role, color);
        palette.setColor(QPalette::Disabled, role, color);
    };
    // Each role of the theme to the Qt roles that serve the same purpose;
    // roles without a Qt counterpart are drawn by our own views from
    // applied_theme_palette().
    for (const ThemeRole& role : theme_roles(colors)) {
        const QColor color = to_qcolor(role.rgb, role.opacity);
        const std::string_view key = role.key;
        if (key == "background") {
            set_all(QPalette::Window, color);
            set_all(QPalette::Base, color);
        } else if (key == "popover.background") {
            set_all(QPalette::ToolTipBase, color);
        } else if (key == "foreground") {
            palette.setColor(QPalette::Active, QPalette::WindowText, color);
            palette.setColor(QPalette::Inactive, QPalette::WindowText, color);
            palette.setColor(QPalette::Active, QPalette::Text, color);
            palette.setColor(QPalette::Inactive, QPalette::Text, color);
        } else if (key == "secondary.foreground") {
            palette.setColor(QPalette::Active, QPalette::ButtonText, color);
            palette.setColor(QPalette::Inactive, QPalette::ButtonText, color);
        } else if (key == "popover.foreground") {
            set_all(QPalette::ToolTipText, color);
        } else if (key == "link") {
            set_all(QPalette::Link, color);
            set_all(QPalette::LinkVisited, color);
        } else if (key == "selection.background") {
            // Selected text stands out from the page (3:1 and more): the
            // accent ink behind it, the text in the colour that reads on the
            // accent. The soft accent (the role's own colour) is near the
            // page's.
            set_all(QPalette::Highlight, to_qcolor(theme_inks(colors).primary));
            set_all(QPalette::HighlightedText, to_qcolor(colors.on_primary));
        } else if (key == "secondary.background") {
            set_all(QPalette::Button, color);
        } else if (key == "muted.background") {
            set_all(QPalette::AlternateBase, color);
        } else if (key == "border") {
            set_all(QPalette::Mid, color);
            set_all(QPalette::Dark, color);
        } else if (key == "muted.foreground") {
            // Placeholders and disabled text read on every fill of the theme.
            const QColor muted = to_qcolor(theme_inks(colors).muted);
            set_all(QPalette::PlaceholderText, muted);
            palette.setColor(QPalette::Disabled, QPalette::WindowText, muted);
            palette.setColor(QPalette::Disabled, QPalette::Text, muted);
            palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
        } else if (key == "danger.background") {
            set_all(QPalette::BrightText, color);
        }
    }
    return palette;
}

void apply_theme(bool dark, QWidget* window, QApplication& app) {
    const Preferences* preferences = app_preferences();
    // The style once: a new one would polish every widget again (and those
    // with a style sheet would fall back to the font of their first sheet).
    if (dynamic_cast<const ProgramStyle*>(QApplication::style()) == nullptr) {
        app.setStyle(new ProgramStyle);
        new ThemedWidgets(app);
    }
    const QPalette palette = theme_qpalette(dark, preferences);
    QApplication::setPalette(palette);
    g_palette = theme_palette(dark, preferences);
    g_inks = theme_inks(g_palette);
    g_dark = dark;
    if (window != nullptr) window->setPalette(palette);
    // Each follower in the order it came; one made by a follower's apply
    // waits for the next change (it took the colours when it was made).
    auto& list = followers();
    std::erase_if(list, [](const Follower& f) { return f.widget.isNull(); });
    const std::size_t count = list.size();
    g_applying = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (list[i].widget.isNull()) continue;
        std::function<void()> apply = list[i].apply;
        apply();
    }
    g_applying = false;
    // Every widget given a tone takes the new colours (after the followers'
    // new sheets, which put back older palettes). A widget under a style
    // sheet does not take the application's new palette by itself (its
    // colours stay those of the moment the sheet polished it, until a new
    // sheet polishes it again, which for a long list costs far more): it is
    // given its palette again, resolved against the new one, keeping only
    // the roles a rule of its sheet set.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (const QVariant tone = widget->property(kToneProperty); tone.isValid())
            paint_tone(widget, static_cast<Tone>(tone.toInt()));
        else if (widget->testAttribute(Qt::WA_StyleSheet))
            widget->setPalette(widget->testAttribute(Qt::WA_SetPalette) ? widget->palette() : QPalette());
    }
    if (window != nullptr) window->update();
}

void follow_theme(QWidget* widget, std::function<void()> apply) {
    apply();
    auto& list = followers();
    if (!g_applying) std::erase_if(list, [](const Follower& f) { return f.widget.isNull(); });
    list.push_back(Follower{widget, std::move(apply)});
}

const ThemePalette& applied_theme_palette() { return g_palette; }
const ThemeInks& applied_theme_inks() { return g_inks; }
bool applied_theme_is_dark() { return g_dark; }

void set_tone(QWidget* widget, Tone tone) {
    widget->setProperty(kToneProperty, static_cast<int>(tone));
    paint_tone(widget, tone);
}

}  // namespace dovu::ui

namespace dovu::ui {

void restyle(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() == sheet) return;
    // When its sheet is replaced, a widget already drawn under a sheet and
    // the widgets inside it may take the application's font in place of the
    // one they inherited; each is given back the font it had, outermost
    // first, in full (a partly set font would take the rest from a parent
    // not yet given back its own).
    std::vector<std::pair<QPointer<QWidget>, QFont>> fonts;
    if (!widget->styleSheet().isEmpty()) {
        fonts.emplace_back(widget, widget->font());
        for (QWidget* child : widget->findChildren<QWidget*>()) fonts.emplace_back(child, child->font());
    }
    widget->setStyleSheet(sheet);
    for (auto& [w, font] : fonts) {
        if (w.isNull() || w->font() == font) continue;
        font.setResolveMask(QFont::AllPropertiesResolved);
        w->setFont(font);
    }
}

}  // namespace dovu::ui

#include <QPainter>

namespace dovu::ui {

void fill_highlight(QPainter& painter, const QRect& rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(to_qcolor(applied_theme_palette().soft_accent));
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

void fill_hover(QPainter& painter, const QRect& rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(hover_fill());
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

QColor hover_fill() {
    const ThemePalette& c = applied_theme_palette();
    const QColor soft = to_qcolor(c.soft_accent);
    const QColor page = to_qcolor(c.background);
    return QColor((soft.red() + page.red()) / 2, (soft.green() + page.green()) / 2, (soft.blue() + page.blue()) / 2);
}

void draw_chosen_bar(QPainter& painter, const QRect& rect, Qt::Edge edge, Qt::LayoutDirection direction) {
    constexpr int kThickness = 3;
    QRectF bar;
    switch (edge) {
        case Qt::BottomEdge:
            bar = QRectF(rect.left() + 6, rect.bottom() + 1 - kThickness, std::max(0, rect.width() - 12), kThickness);
            break;
        case Qt::TopEdge:
            bar = QRectF(rect.left() + 6, rect.top(), std::max(0, rect.width() - 12), kThickness);
            break;
        default: {
            const bool start_left = (edge == Qt::LeftEdge) == (direction == Qt::LeftToRight);
            const int x = start_left ? rect.left() : rect.right() + 1 - kThickness;
            bar = QRectF(x, rect.top() + 4, kThickness, std::max(0, rect.height() - 8));
            break;
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(to_qcolor(applied_theme_inks().primary));
    painter.drawRoundedRect(bar, 1.5, 1.5);
    painter.restore();
}

}  // namespace dovu::ui
