#pragma once
// Application-wide values of the running program: the Preferences every view
// reads, and the widget kit's own language (Qt's translations of its dialogs
// and buttons follow the interface language).

#include <string_view>

#include "records/settings_values.hpp"

namespace dovu::ui {

// The preferences held for the whole run; null until start-up stores them.
const Preferences* app_preferences();
void set_app_preferences(Preferences preferences);

// Makes the widget kit follow every change of the interface language: installs
// the hook that sets Qt's default locale to "ko" or "en" and, once the
// application exists, loads Qt's own translations for it.
void install_widget_locale_hook();
// The locale code last set through the hook ("en" before any).
std::string_view widget_locale();
// Loads Qt's translations for the current widget locale into the running
// application (called once the application exists).
void load_widget_translations();

}  // namespace dovu::ui
