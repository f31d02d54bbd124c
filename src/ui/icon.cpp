#include "ui/icon.hpp"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include "ui/assets.hpp"

namespace dovu::ui {

QPixmap tinted_icon(std::string_view path, const QColor& color, int size) {
    // The gutter draws its icons on every paint: each icon is read and
    // drawn once per colour and size.
    const QString key = QStringLiteral("dovu-icon:%1:%2:%3")
                            .arg(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())))
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(size);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    const auto bytes = Assets::load(path);
    if (!bytes) return {};
    QByteArray data(bytes->data(), static_cast<qsizetype>(bytes->size()));
    data.replace("currentColor", color.name().toUtf8());
    QSvgRenderer renderer(data);
    pixmap = QPixmap(size, size);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace dovu::ui
