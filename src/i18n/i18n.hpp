#pragma once
// Localisation: the two built-in catalogs (Korean and English), the
// process-wide UI language, the per-thread language override, and the
// lookups every user-visible text goes through.
//
//   dovu::translate("store.could_not_open_the_database")   -> view of the text
//   dovu::translate_with("sync.sync_paused", {{"error", text}}) -> new string
//
// Any thread may translate at any time. A thread that works in somebody
// else's language (a guest's request, a plug-in job) sets its override for
// the scope of that work with `LanguageOverrideScope`.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>
#include <utility>

namespace dovu {

enum class Language { Korean, English };

// "ko" or "en".
std::string_view language_code(Language language);

// Korean when the part of `tag` before the first "-", ".", "@" or "_" is
// exactly "ko" in any letter case; English otherwise (an empty tag included).
Language language_from_tag(std::string_view tag);

// The user's preferred interface language. On Linux: the first of LANGUAGE
// (its first non-empty colon-separated entry), LC_ALL, LC_MESSAGES and LANG that is set
// and non-empty, read with `language_from_tag`; English when none is set.
Language system_language();

// The same detection over a given lookup of environment variables.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
Language system_language_from(const EnvironmentLookup& lookup);

// ---- Process-wide UI language ----------------------------------------------

// The process-wide flag: true when the interface is Korean. Lock-free; read
// by every thread.
bool ui_language_is_korean();
Language ui_language();

// Called with "ko" or "en" whenever the process-wide language is set, so the
// widget kit's own texts follow. The UI installs it; none is installed by
// default.
using WidgetLocaleHook = void (*)(std::string_view locale);
void set_widget_locale_hook(WidgetLocaleHook hook);

// Sets the process-wide language and, through the hook, the widget kit's
// locale. Meant for start-up and the settings page (UI thread).
void set_ui_language(Language language);

// ---- Per-thread override ---------------------------------------------------

// The calling thread's override cell: Korean, English or none (the start
// value of every thread).
std::optional<Language>& language_override();

// Sets the calling thread's override for its lifetime and puts the previous
// value back when it ends, also when the work in between fails or throws.
class LanguageOverrideScope {
public:
    explicit LanguageOverrideScope(std::optional<Language> language);
    ~LanguageOverrideScope();
    LanguageOverrideScope(const LanguageOverrideScope&) = delete;
    LanguageOverrideScope& operator=(const LanguageOverrideScope&) = delete;

private:
    std::optional<Language> previous_;
};

// The override of the calling thread when it has one, else the UI language.
Language current_language();

// ---- Lookups -----------------------------------------------------------------

// A built-in catalog: key -> text, ordered by key. Parsed once at first use
// and never changed; the references stay valid for the whole run.
using Catalog = std::map<std::string, std::string, std::less<>>;
const Catalog& builtin_catalog(Language language);

// The text of `key` in the calling thread's current language; else the
// English text; else the key itself. The view lives for the whole run when
// it comes from a catalog; when the key itself is returned it views `key`.
std::string_view translate(std::string_view key);

// The same lookup in a given language, ignoring the thread's language.
std::string_view translate_in(Language language, std::string_view key);

// Whether `text` is, exactly, the text of one of the program's keys in
// `language` (a key missing there counting with its English text) that holds
// no "{name}" placeholder: one of the program's own finished sentences, with
// nothing filled in or added to it.
bool is_catalog_text(Language language, std::string_view text);

using Placeholder = std::pair<std::string_view, std::string_view>;

// Fills "{name}" placeholders of `text` in one left-to-right pass. The first
// pair with the same name supplies the value, which is copied as it is and
// never searched for placeholders itself. A name that no pair has, and a "{"
// without a later "}", stay as written. There is no escape for braces.
std::string fill_placeholders(std::string_view text, std::span<const Placeholder> values);

// A count as a person reads it in `language`: its digits grouped by three
// ("1,000,000" in English and in Korean alike).
std::string format_count(std::uint64_t count, Language language);
// The same in the current language.
std::string format_count(std::uint64_t count);

// `translate(key)` with its placeholders filled by `fill_placeholders`.
std::string translate_with(std::string_view key, std::span<const Placeholder> values);
inline std::string translate_with(std::string_view key, std::initializer_list<Placeholder> values) {
    return translate_with(key, std::span<const Placeholder>(values.begin(), values.size()));
}

// A text as it is kept while it is shown: a catalog key with the values of
// its placeholders, read in the language of the moment each time it is
// drawn, so that a language switch changes it too. A value is a text of its
// own (a key again) or a literal (a name, a path, a peer's or the system's
// text), which stays as it is.
struct ShownText {
    std::string name;     // the placeholder it fills, when it is a value
    std::string key;      // empty: `literal` as it is
    std::string literal;
    std::vector<ShownText> values;

    static ShownText of(std::string_view key, std::vector<ShownText> values = {});
    static ShownText plain(std::string text);
    // This text as the value of placeholder `name`.
    ShownText as(std::string_view placeholder) &&;
    // The text in the language of the moment.
    std::string render() const;
    friend bool operator==(const ShownText&, const ShownText&) = default;
};

namespace i18n_detail {
// The lookup behind `translate`: `primary` (when given), then `english`,
// else the key itself.
std::string_view lookup(const Catalog* primary, const Catalog& english, std::string_view key);

template <class Map>
const std::string* find_text(const Map& map, std::string_view key) {
    if constexpr (requires { map.find(key); }) {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    } else {
        auto it = map.find(typename Map::key_type(key));
        return it == map.end() ? nullptr : &it->second;
    }
}
}  // namespace i18n_detail

// A plug-in text in `language` (not the thread's): the plug-in's catalog of
// that language (only for a key "<plugin id>.<something>"), the program's
// catalog of that language, the plug-in's English catalog (prefixed keys
// only), the program's English catalog, else the key itself. `Map` is any
// map from text to text (the plug-in's stored catalogs). The result lives as
// long as the maps and the key.
template <class Map>
std::string_view translate_plugin_text(std::string_view plugin_id, const Map& korean, const Map& english,
                                       std::string_view key, Language language) {
    const bool prefixed = key.size() > plugin_id.size() + 1 && key.starts_with(plugin_id) &&
                          key[plugin_id.size()] == '.';
    const Map& own = language == Language::Korean ? korean : english;
    if (prefixed) {
        if (const std::string* text = i18n_detail::find_text(own, key)) return *text;
    }
    const Catalog& program = builtin_catalog(language);
    if (auto it = program.find(key); it != program.end()) return it->second;
    if (prefixed) {
        if (const std::string* text = i18n_detail::find_text(english, key)) return *text;
    }
    const Catalog& program_english = builtin_catalog(Language::English);
    if (auto it = program_english.find(key); it != program_english.end()) return it->second;
    return key;
}

}  // namespace dovu
