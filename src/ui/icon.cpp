#include "ui/icon.hpp"

#include <QPainter>
#include <QSvgRenderer>

#include "ui/assets.hpp"

namespace dovu::ui {

QPixmap tinted_icon(std::string_view path, const QColor& color, int size) {
    const auto bytes = Assets::load(path);
    if (!bytes) return {};
    QByteArray data(bytes->data(), static_cast<qsizetype>(bytes->size()));
    data.replace("currentColor", color.name().toUtf8());
    QSvgRenderer renderer(data);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

}  // namespace dovu::ui
