#include "store/preferences.hpp"

#include "i18n/i18n.hpp"

namespace dovu {

Result<Preferences> load_preferences(const Store& store) {
    auto stored = get_setting(store, kEditorPreferencesKey);
    DOVU_TRY(stored);
    if (!*stored) return default_preferences();
    // The setting's key tells the user which stored value is broken.
    return with_error_context(read_preferences(**stored), [] {
        return translate_with("store.could_not_read_the_setting", {{"0", std::string(kEditorPreferencesKey)}});
    });
}

Status save_preferences(const Preferences& preferences, Store& store) {
    return put_setting(store, kEditorPreferencesKey, write_preferences(preferences));
}

}  // namespace dovu
