#pragma once
// The one place where the core's UTF-8 text meets Qt's UTF-16 strings.

#include <QString>

#include <string>
#include <string_view>

namespace dovu::ui {

inline QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace dovu::ui
