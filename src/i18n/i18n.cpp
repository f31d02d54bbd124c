/*
 * Turns catalog keys into texts in the language of the moment, and fills in placeholders and
 * counts. translate asks current_language, which prefers the calling thread's override to the
 * process-wide flag; translate_in then searches that language's catalog, then the English one, and
 * falls back to the key. The catalogs are parsed from embedded bytes on first use and stay
 * unchanged, so views into them can be handed out freely. ShownText stores keys and values instead
 * of finished text and goes through the same lookup at each render.
 */
#include "i18n/i18n.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "error/embedded.hpp"
#include "i18n/catalog_reader.hpp"

// Defines dovu_i18n_en_view(), which builtin_catalog parses. Its length is the distance between
// the begin and end symbols, so the bytes need no closing zero.
DOVU_EMBEDDED(dovu_i18n_en)
DOVU_EMBEDDED(dovu_i18n_ko)

namespace dovu {

namespace {

// Relaxed access is enough because no other data is published through this flag; a thread may
// briefly still read the previous language.
std::atomic<bool> ui_korean{false};
std::atomic<WidgetLocaleHook> widget_locale_hook{nullptr};

// The built-in catalogs are part of the program: one that does not read is a
// fault of the build, and the program stops at its first lookup.
Catalog parse_builtin(std::string_view bytes, const char* name) {
    Result<Catalog> catalog = read_catalog(bytes);
    if (!catalog) {
        std::fprintf(stderr, "valid bundled language catalog: %s: %s\n", name,
                     catalog.error().one_line().c_str());
        std::abort();
    }
    return std::move(*catalog);
}

bool is_tag_separator(char c) { return c == '-' || c == '.' || c == '@' || c == '_'; }

}  // namespace

std::string_view language_code(Language language) {
    return language == Language::Korean ? "ko" : "en";
}

Language language_from_tag(std::string_view tag) {
    size_t end = 0;
    while (end < tag.size() && !is_tag_separator(tag[end])) ++end;
    // Without a separator the head is the whole tag. "ko_KR.UTF-8" gives "ko" and so Korean, while
    // "kor" has three letters and gives English.
    std::string_view head = tag.substr(0, end);
    if (head.size() == 2 && (head[0] == 'k' || head[0] == 'K') && (head[1] == 'o' || head[1] == 'O')) {
        return Language::Korean;
    }
    return Language::English;
}

Language system_language_from(const EnvironmentLookup& lookup) {
    // LANGUAGE is a colon-separated list of preferences; its first non-empty
    // entry counts. The others hold one locale name each.
    if (std::optional<std::string> list = lookup("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            std::string_view entry = rest.substr(0, colon);
            // The first non-empty entry settles the answer even when it names neither language:
            // ":fr:ko" returns English and never reaches "ko". A list of colons alone falls
            // through to the variables below.
            if (!entry.empty()) return language_from_tag(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::optional<std::string> value = lookup(name);
        if (value && !value->empty()) return language_from_tag(*value);
    }
    return Language::English;
}

Language system_language() {
    return system_language_from([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}

bool ui_language_is_korean() { return ui_korean.load(std::memory_order_relaxed); }

Language ui_language() { return ui_language_is_korean() ? Language::Korean : Language::English; }

void set_widget_locale_hook(WidgetLocaleHook hook) { widget_locale_hook.store(hook); }

void set_ui_language(Language language) {
    // The flag is stored before the hook runs, so a hook that asks for the UI language gets the
    // new one. Loading the hook once into a local makes the null check and the call use the same
    // pointer.
    ui_korean.store(language == Language::Korean, std::memory_order_relaxed);
    if (WidgetLocaleHook hook = widget_locale_hook.load()) hook(language_code(language));
}

std::optional<Language>& language_override() {
    // Each thread has a cell of its own, so no lock is needed; the reference returned is to the
    // cell of the thread that calls.
    thread_local std::optional<Language> cell;
    return cell;
}

// The initialiser saves the old value before the body overwrites it, so nested scopes unwind
// correctly in reverse order. Passing no language clears the override, and the thread follows the
// UI language for that scope.
LanguageOverrideScope::LanguageOverrideScope(std::optional<Language> language)
    : previous_(language_override()) {
    language_override() = language;
}

// This writes to the cell of the thread it runs on, so a scope must end on the thread that began
// it.
LanguageOverrideScope::~LanguageOverrideScope() { language_override() = previous_; }

Language current_language() {
    // Tests whether the cell holds a value at all, not which language it holds.
    if (const std::optional<Language>& cell = language_override()) return *cell;
    return ui_language();
}

const Catalog& builtin_catalog(Language language) {
    // Each catalog is read once, on first use, under the thread-safe
    // initialisation of function-local statics.
    if (language == Language::Korean) {
        static const Catalog korean = parse_builtin(dovu_i18n_ko_view(), "ko.json");
        return korean;
    }
    static const Catalog english = parse_builtin(dovu_i18n_en_view(), "en.json");
    return english;
}

std::string_view i18n_detail::lookup(const Catalog* primary, const Catalog& english, std::string_view key) {
    if (primary) {
        // The catalog's std::less<> comparator lets find take the view directly, without building
        // a string for each lookup.
        if (auto it = primary->find(key); it != primary->end()) return it->second;
    }
    if (auto it = english.find(key); it != english.end()) return it->second;
    return key;
}

std::string_view translate_in(Language language, std::string_view key) {
    if (language == Language::English) return i18n_detail::lookup(nullptr, builtin_catalog(Language::English), key);
    const Catalog& korean = builtin_catalog(Language::Korean);
    if (auto it = korean.find(key); it != korean.end()) return it->second;
    // The English catalog is read only when a fallback needs it.
    return i18n_detail::lookup(nullptr, builtin_catalog(Language::English), key);
}

std::string_view translate(std::string_view key) { return translate_in(current_language(), key); }

std::string format_count(std::uint64_t count, Language language) {
    // Korean groups digits by thousands with a comma, as English does.
    char separator = ',';
    switch (language) {
        case Language::Korean:
        case Language::English: separator = ','; break;
    }
    const std::string digits = std::to_string(count);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in wherever a multiple of three digits remains: 1234567 gets one before
        // index 1 (6 left) and index 4 (3 left), giving "1,234,567". The i > 0 test keeps "123"
        // from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

std::string format_count(std::uint64_t count) { return format_count(count, current_language()); }

bool is_catalog_text(Language language, std::string_view text) {
    // Made once per language; the views point into the catalogs, which live
    // for the whole run.
    auto texts_of = [](Language of) {
        std::unordered_set<std::string_view> texts;
        // Keys of both catalogs are walked, so one that only a single catalog has still counts.
        // For English, a key found only in the Korean catalog adds the key itself, as a view into
        // that catalog.
        for (const Language keys : {Language::English, Language::Korean}) {
            for (const auto& entry : builtin_catalog(keys)) {
                const std::string_view shown = translate_in(of, entry.first);
                if (shown.find('{') == std::string_view::npos) texts.insert(shown);
            }
        }
        return texts;
    };
    if (language == Language::Korean) {
        static const std::unordered_set<std::string_view> korean = texts_of(Language::Korean);
        return korean.contains(text);
    }
    static const std::unordered_set<std::string_view> english = texts_of(Language::English);
    return english.contains(text);
}

std::string fill_placeholders(std::string_view text, std::span<const Placeholder> values) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        // The name runs from the first "{" to the next "}", whatever lies between: "{a{b}" looks
        // for a placeholder called "a{b" and does not try "b".
        std::string_view name = text.substr(open + 1, close - open - 1);
        const Placeholder* match = nullptr;
        for (const Placeholder& value : values) {
            if (value.first == name) {
                match = &value;
                break;
            }
        }
        if (match) {
            out.append(match->second);  // never searched for placeholders itself
        } else {
            // An unknown name is copied with its braces: "{n} of {m}" with only n given as "3"
            // becomes "3 of {m}".
            out.append(text.substr(open, close - open + 1));
        }
        pos = close + 1;
    }
    return out;
}

std::string translate_with(std::string_view key, std::span<const Placeholder> values) {
    return fill_placeholders(translate(key), values);
}

ShownText ShownText::of(std::string_view key, std::vector<ShownText> values) {
    ShownText text;
    text.key = std::string(key);
    text.values = std::move(values);
    return text;
}

ShownText ShownText::plain(std::string text) {
    ShownText shown;
    shown.literal = std::move(text);
    return shown;
}

// Callable only on a temporary or a moved text, which it names and moves out, so it can be chained
// onto of or plain while a list of values is built.
ShownText ShownText::as(std::string_view placeholder) && {
    name = std::string(placeholder);
    return std::move(*this);
}

std::string ShownText::render() const {
    // An empty key decides alone: the literal is returned and any values are ignored.
    if (key.empty()) return literal;
    // Placeholders only view their text, so the rendered strings need an owner that lasts until
    // translate_with returns. The vector is complete before the first view is taken, since growing
    // it afterwards could move short strings and leave views dangling.
    std::vector<std::string> rendered;
    rendered.reserve(values.size());
    for (const ShownText& value : values) rendered.push_back(value.render());
    std::vector<Placeholder> filled;
    filled.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) filled.emplace_back(values[i].name, rendered[i]);
    return translate_with(key, filled);
}

}  // namespace dovu
