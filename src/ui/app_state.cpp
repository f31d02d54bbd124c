#include "ui/app_state.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>
#include <optional>
#include <string>

#include "i18n/i18n.hpp"

namespace dovu::ui {

namespace {

std::optional<Preferences>& preferences_cell() {
    static std::optional<Preferences> cell;
    return cell;
}

std::string& locale_cell() {
    static std::string code = "en";
    return code;
}

std::unique_ptr<QTranslator>& translator_cell() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

void on_widget_locale(std::string_view code) {
    locale_cell() = std::string(code);
    QLocale::setDefault(QLocale(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()))));
    if (QCoreApplication::instance() != nullptr) load_widget_translations();
}

}  // namespace

const Preferences* app_preferences() {
    const auto& cell = preferences_cell();
    return cell ? &*cell : nullptr;
}

void set_app_preferences(Preferences preferences) { preferences_cell() = std::move(preferences); }

void install_widget_locale_hook() { set_widget_locale_hook(&on_widget_locale); }

std::string_view widget_locale() { return locale_cell(); }

void load_widget_translations() {
    auto& translator = translator_cell();
    if (translator) {
        QCoreApplication::removeTranslator(translator.get());
        translator.reset();
    }
    auto next = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString name = QStringLiteral("qtbase_") + QString::fromStdString(locale_cell());
    // Missing translation files leave Qt's built-in English texts.
    if (next->load(name, folder)) {
        QCoreApplication::installTranslator(next.get());
        translator = std::move(next);
    }
}

}  // namespace dovu::ui
