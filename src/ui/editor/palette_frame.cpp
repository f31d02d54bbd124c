#include "ui/editor/palette_frame.hpp"

#include <QHBoxLayout>
#include <QWidget>

#include "ui/editor/qt_search_input.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"

namespace dovu::ui {

QString frame_style(const QString& name) {
    const ThemePalette& c = applied_theme_palette();
    return QStringLiteral("#%1{background:%2;color:%3;border:1px solid %4;border-radius:8px;}")
        .arg(name, to_qcolor(c.background).name(), to_qcolor(c.foreground).name(), to_qcolor(c.line).name());
}

QString muted_style() {
    return QStringLiteral("color:%1;").arg(to_qcolor(applied_theme_inks().muted).name());
}

QWidget* take_search_field(QHBoxLayout* header, QWidget* current, editor::BlockInput* input) {
    auto* search = input != nullptr ? static_cast<QtSearchInput*>(input)->widget() : nullptr;
    if (search == current) return current;
    if (search != nullptr) {
        header->addWidget(search, 1);
        search->show();
    }
    return search;
}

}  // namespace dovu::ui
