#pragma once
// Loading and saving the editor preferences under "editor-preferences".

#include "error/error.hpp"
#include "records/settings_values.hpp"
#include "store/store.hpp"

namespace dovu {

// The stored preferences; the defaults when none are stored. A stored text
// that does not read as preferences is an error (nothing is repaired).
Result<Preferences> load_preferences(const Store& store);
// Writes the preferences as compact JSON, replacing the stored value.
Status save_preferences(const Preferences& preferences, Store& store);

}  // namespace dovu
