#include "store/preferences.hpp"

namespace dovu {

Result<Preferences> load_preferences(const Store& store) {
    auto stored = get_setting(store, kEditorPreferencesKey);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return default_preferences();
    return read_preferences(**stored);
}

Status save_preferences(const Preferences& preferences, Store& store) {
    return put_setting(store, kEditorPreferencesKey, write_preferences(preferences));
}

}  // namespace dovu
