// Languages: tags, system detection, the process-wide language, the per-thread
// override and the lookups that follow them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "i18n/i18n.hpp"

namespace dovu {
namespace {

// Puts the process-wide language and the widget hook back after each test.
class LanguageTest : public ::testing::Test {
protected:
    // Remembers the process-wide language before a test changes it, and clears this thread's
    // override, because an override left set would hide whatever language the test then chooses
    // with set_ui_language.
    void SetUp() override {
        saved_ = ui_language();
        language_override() = std::nullopt;
    }
    // The hook goes first because set_ui_language calls it: with the order reversed, putting the
    // saved language back would still run the hook that a test installed. The override is cleared
    // separately, as it is not part of the process-wide language.
    void TearDown() override {
        set_widget_locale_hook(nullptr);
        set_ui_language(saved_);
        language_override() = std::nullopt;
    }
    Language saved_ = Language::English;
};

// Korean is chosen when the part before the first "-", "_", ".", or "@" is "ko" in either case,
// and what follows is ignored: "ko_KR.UTF-8" and even "ko-" match. A longer word such as "kok", a
// leading separator as in "-ko", or a space as in "ko KR" does not match. Everything else, the
// empty tag included, gives English.
TEST(LanguageFromTag, Table) {
    const std::vector<std::pair<std::string_view, Language>> cases = {
        {"ko", Language::Korean},        {"ko-KR", Language::Korean},      {"KO", Language::Korean},
        {"Ko", Language::Korean},        {"ko_KR.UTF-8", Language::Korean}, {"ko.UTF-8", Language::Korean},
        {"ko@euro", Language::Korean},   {"ko-", Language::Korean},        {"kor", Language::English},
        {"k", Language::English},        {"en-US", Language::English},     {"", Language::English},
        {"-ko", Language::English},      {"kok", Language::English},       {"C", Language::English},
        {"POSIX", Language::English},    {"en_US.UTF-8", Language::English}, {"ja-JP", Language::English},
        {"ko KR", Language::English},    {"\xea\xb0\x80", Language::English},
    };
    // The tag is quoted in the failure message so that an empty one can still be recognised.
    for (const auto& [tag, expected] : cases) {
        EXPECT_EQ(language_from_tag(tag), expected) << "tag \"" << tag << "\"";
    }
}

// The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and the first one with a usable value decides
// even when it is not Korean. LANGUAGE is a list split at colons whose first non-empty entry
// counts: "en_GB:ko" gives English although "ko" follows and LANG is Korean, while "::ko_KR" skips
// two empty entries. A lone ":" has no entry at all, so LANG decides.
TEST(SystemLanguage, FirstSetVariableDecides) {
    using Env = std::map<std::string, std::string>;
    const std::vector<std::pair<Env, Language>> cases = {
        {{}, Language::English},
        {{{"LANG", "ko_KR.UTF-8"}}, Language::Korean},
        {{{"LANG", "en_US.UTF-8"}}, Language::English},
        {{{"LC_MESSAGES", "ko_KR.UTF-8"}, {"LANG", "en_US.UTF-8"}}, Language::Korean},
        {{{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "ko_KR.UTF-8"}}, Language::English},
        {{{"LANGUAGE", "ko:en"}, {"LC_ALL", "en_US.UTF-8"}}, Language::Korean},
        {{{"LANGUAGE", "en_GB:ko"}, {"LANG", "ko_KR.UTF-8"}}, Language::English},
        // Empty values count as not set.
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ko_KR.UTF-8"}}, Language::Korean},
        {{{"LANGUAGE", "::ko_KR"}}, Language::Korean},
        {{{"LANGUAGE", ":"}, {"LANG", "ko_KR"}}, Language::Korean},
        {{{"LANG", "C"}}, Language::English},
    };
    for (const auto& [env, expected] : cases) {
        // The variables come from the case's map through this callback, so the test need not
        // change the real environment. An absent name gives nullopt and an empty one gives "", and
        // both must lead on to the next variable.
        Language got = system_language_from([&env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(got, expected) << ::testing::PrintToString(env);
    }
}

TEST_F(LanguageTest, SettingTheUiLanguageSetsTheWidgetLocale) {
    // A static can be used in the hook without a capture. It outlives a single run of the test,
    // hence the clear before use.
    static std::vector<std::string> seen;
    seen.clear();
    set_widget_locale_hook([](std::string_view locale) { seen.emplace_back(locale); });
    set_ui_language(Language::Korean);
    EXPECT_TRUE(ui_language_is_korean());
    EXPECT_EQ(current_language(), Language::Korean);
    set_ui_language(Language::English);
    EXPECT_FALSE(ui_language_is_korean());
    // One call for each change, in order, carrying the language code. The hook was installed after
    // SetUp, so nothing earlier is in the list.
    EXPECT_EQ(seen, (std::vector<std::string>{"ko", "en"}));
}

// Scopes nest like a stack: each one puts back the value it found, which may itself be an
// override, and does not simply clear it.
TEST_F(LanguageTest, OverrideScopeRestoresThePreviousValue) {
    set_ui_language(Language::English);
    EXPECT_EQ(language_override(), std::nullopt);
    {
        LanguageOverrideScope outer(Language::Korean);
        EXPECT_EQ(current_language(), Language::Korean);
        EXPECT_EQ(translate("common.save"), "저장");
        {
            LanguageOverrideScope inner(Language::English);
            EXPECT_EQ(translate("common.save"), "Save");
            {
                LanguageOverrideScope none(std::nullopt);  // follow the UI language again
                EXPECT_EQ(current_language(), Language::English);
            }
            // The scope holding nullopt has ended, so the English override around it is back.
            EXPECT_EQ(language_override(), Language::English);
        }
        EXPECT_EQ(language_override(), Language::Korean);
        // Restored also when the work in between fails.
        try {
            LanguageOverrideScope failing(Language::English);
            // Unwinding destroys the scope before the handler is entered, which is what puts
            // Korean back.
            throw std::runtime_error("work failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(language_override(), Language::Korean);
    }
    EXPECT_EQ(language_override(), std::nullopt);
    EXPECT_EQ(translate("common.save"), "Save");
}

// The process-wide language is English and this thread overrides it with Korean, so a leak in
// either direction would change one of the texts compared below.
TEST_F(LanguageTest, OverrideIsPrivateToItsThread) {
    set_ui_language(Language::English);
    LanguageOverrideScope here(Language::Korean);
    std::string other_thread, other_override_thread;
    // Starts as a value the thread must replace, so the later comparison with nullopt cannot pass
    // unless the assignment in the thread took place.
    std::optional<Language> start_value = Language::Korean;
    std::thread plain([&] {
        start_value = language_override();
        other_thread = std::string(translate("common.save"));
    });
    // Joining before the captured variables are read makes the thread's writes visible here
    // without a lock.
    plain.join();
    std::thread overriding([&] {
        LanguageOverrideScope there(Language::English);
        other_override_thread = std::string(translate("common.cancel"));
    });
    overriding.join();
    EXPECT_EQ(start_value, std::nullopt);        // every thread starts with none
    EXPECT_EQ(other_thread, "Save");             // follows the process-wide language
    EXPECT_EQ(other_override_thread, "Cancel");
    EXPECT_EQ(translate("common.save"), "저장");  // this thread's override untouched
    EXPECT_EQ(language_override(), Language::Korean);
}

TEST_F(LanguageTest, ThreadsWithoutOverrideFollowTheUiLanguage) {
    set_ui_language(Language::Korean);
    std::string seen;
    std::thread worker([&] { seen = std::string(translate("common.cancel")); });
    worker.join();
    EXPECT_EQ(seen, "취소");
}

TEST_F(LanguageTest, ManyThreadsTranslateAtOnce) {
    set_ui_language(Language::English);
    std::vector<std::thread> threads;
    // One counter per thread: different elements may be written at the same time without a lock,
    // and they are read only after the joins.
    std::vector<int> wrong(8, 0);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([i, &wrong] {
            // Odd threads use Korean and even ones English, so both languages are looked up at
            // once; thread 3, for example, must see "삭제" in every round.
            LanguageOverrideScope scope(i % 2 ? Language::Korean : Language::English);
            for (int round = 0; round < 2000; ++round) {
                std::string_view text = translate("common.delete");
                if (text != (i % 2 ? "삭제" : "Delete")) ++wrong[i];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// The order is the language's own catalog, then English, then the key. A null first catalog goes
// straight to English, so "only.both" gives "both" there.
TEST_F(LanguageTest, TranslateFallsBackToEnglishThenToTheKey) {
    const Catalog korean = {{"only.both", "둘 다"}};
    const Catalog english = {{"only.both", "both"}, {"only.english", "english"}};
    EXPECT_EQ(i18n_detail::lookup(&korean, english, "only.both"), "둘 다");
    EXPECT_EQ(i18n_detail::lookup(&korean, english, "only.english"), "english");
    EXPECT_EQ(i18n_detail::lookup(&korean, english, "only.neither"), "only.neither");
    EXPECT_EQ(i18n_detail::lookup(nullptr, english, "only.both"), "both");

    for (Language language : {Language::English, Language::Korean}) {
        set_ui_language(language);
        // Kept in a named string because the returned view points into it: a caller of translate
        // must keep an unknown key alive for as long as it uses the result.
        const std::string key = "no_such.key_anywhere";
        std::string_view text = translate(key);
        EXPECT_EQ(text, key);
        EXPECT_EQ(text.data(), key.data());  // the key itself, no copy
        EXPECT_EQ(translate(""), "");
    }
    // Lookups are exact: no trimming, no case folding.
    EXPECT_EQ(translate("Common.save"), "Common.save");
    EXPECT_EQ(translate("common.save "), "common.save ");
}

TEST_F(LanguageTest, TranslatedTextsLiveForTheRun) {
    set_ui_language(Language::Korean);
    std::string_view first = translate("common.open");
    set_ui_language(Language::English);
    std::string_view second = translate("common.open");
    EXPECT_EQ(first, "열기");  // still valid after the language changed
    EXPECT_EQ(second, "Open");
    // The same address both times: a found text is a view of lasting storage, not a string built
    // for each call.
    EXPECT_EQ(translate("common.open").data(), second.data());
}

TEST(TranslateWith, FillsPlaceholdersOnce) {
    // Pins the language for this thread, as these tests do not use the fixture that resets it.
    LanguageOverrideScope english(Language::English);
    EXPECT_EQ(translate_with("sync.sync_paused", {{"error", "x"}}), "Sync paused. x");
    // A placeholder without a value stays in the text, braces included.
    EXPECT_EQ(translate_with("sync.sync_paused", {}), "Sync paused. {error}");
    EXPECT_EQ(translate_with("settings.obsidian_import_done", {{"imported", "3"}, {"skipped", "2"}}),
              "Imported 3 notes. Skipped 2 already linked notes.");
    // Digits are names like any others, not positions in the list: "1" is given first but fills
    // the later place.
    EXPECT_EQ(translate_with("members.devices", {{"1", "2"}, {"0", "Approved"}}), "Approved · Devices: 2");
    // A filled-in value is copied as it is, never expanded again.
    EXPECT_EQ(translate_with("activity.added", {{"title", "{title} and {0}"}, {"0", "zero"}}),
              "Added “{title} and {0}”");
    EXPECT_EQ(translate_with("collaboration.line", {{"0", "{0}"}}), "Line {0}");
    // A key that no catalog holds is its own template.
    EXPECT_EQ(translate_with("no_such.key_{0}", {{"0", "x"}}), "no_such.key_x");
}

// The template itself is chosen by this thread's override, and the filling is the same as in
// English.
TEST(TranslateWith, FollowsTheThreadLanguage) {
    LanguageOverrideScope korean(Language::Korean);
    EXPECT_EQ(translate_with("members.minutes_ago", {{"minutes", "5"}}), "5분 전");
}

// A name runs from "{" to the next "}" and may itself contain "{". Values are matched by exact
// name, the first of two equal names wins, and text without a match is copied unchanged.
TEST(FillPlaceholders, Table) {
    struct Case {
        std::string_view text;
        std::vector<Placeholder> values;
        std::string_view expected;
    };
    // In "nested {a{b} name" the name is "a{b", so "N" is used and the value of "b" is not. In
    // "}{a}}" the outer braces are plain text, which leaves "}1}". An unclosed "{" is copied along
    // with the rest of the text.
    const std::vector<Case> cases = {
        {"", {{"a", "x"}}, ""},
        {"no braces", {{"a", "x"}}, "no braces"},
        {"{a}{b}{a}", {{"a", "1"}, {"b", "2"}}, "121"},
        {"{a} {unknown}", {{"a", "1"}}, "1 {unknown}"},
        {"first {a} wins", {{"a", "1"}, {"a", "2"}}, "first 1 wins"},
        {"open {a", {{"a", "1"}}, "open {a"},
        {"{a} then {b", {{"a", "1"}, {"b", "2"}}, "1 then {b"},
        {"empty {} name", {{"", "E"}}, "empty E name"},
        {"empty {} kept", {{"a", "1"}}, "empty {} kept"},
        {"nested {a{b} name", {{"a{b", "N"}, {"b", "B"}}, "nested N name"},
        {"{{a}}", {{"a", "1"}}, "{{a}}"},  // the name is "{a"; no escape for braces
        {"}{a}}", {{"a", "1"}}, "}1}"},
        {"{a}", {{"a", "{a}"}}, "{a}"},
        {"{a}", {{"a", ""}}, ""},
        {"Case {A}", {{"a", "1"}}, "Case {A}"},
        {"가 {title} 나", {{"title", "“제목”"}}, "가 “제목” 나"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fill_placeholders(c.text, c.values), c.expected) << c.text;
    }
}

TEST(TranslatePluginText, SearchOrder) {
    const std::map<std::string, std::string> korean = {{"memo.title", "메모"}, {"memo.only_ko", "한국어만"},
                                                       {"common.save", "플러그인 저장"}};
    // The "common.cancel" and "memo." entries are there to be passed over: the first lacks the
    // plug-in's prefix, the second is nothing but the prefix.
    const std::map<std::string, std::string> english = {
        {"memo.title", "Memo"}, {"memo.only_en", "English only"}, {"common.cancel", "Plugin cancel"},
        {"memo.", "bare prefix"}};
    struct Case {
        std::string_view key;
        Language language;
        std::string_view expected;
    };
    // The fallback goes only towards English, so a key held only in Korean comes back as itself
    // when English is asked for. The prefix includes the dot, which is why "memox.title" does not
    // belong to "memo".
    const std::vector<Case> cases = {
        {"memo.title", Language::Korean, "메모"},          // the plug-in's catalog of that language
        {"memo.title", Language::English, "Memo"},
        {"memo.only_en", Language::Korean, "English only"},  // then the plug-in's English catalog
        {"memo.only_ko", Language::English, "memo.only_ko"},
        {"common.save", Language::Korean, "저장"},          // no prefix: only the program's catalogs
        {"common.cancel", Language::English, "Cancel"},
        {"memo.nothing", Language::Korean, "memo.nothing"},
        {"memo.", Language::English, "memo."},              // the prefix alone is not a plug-in key
        {"memox.title", Language::English, "memox.title"},
        {"other.title", Language::Korean, "other.title"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translate_plugin_text("memo", korean, english, c.key, c.language), c.expected)
            << c.key << " in " << language_code(c.language);
    }
    // The thread's language plays no part.
    LanguageOverrideScope scope(Language::Korean);
    EXPECT_EQ(translate_plugin_text("memo", korean, english, "memo.title", Language::English), "Memo");
}

TEST(TranslatePluginText, PluginKeyShadowingAProgramKey) {
    // A plug-in key is looked up in the plug-in's own catalog first, then in
    // the program's catalog of the language before the plug-in's English.
    const std::map<std::string, std::string> korean;
    const std::map<std::string, std::string> english = {{"common.save", "Plugin save"}};
    // The plug-in's Korean catalog is empty, so the program's Korean text comes before the
    // plug-in's English one.
    EXPECT_EQ(translate_plugin_text("common", korean, english, "common.save", Language::Korean), "저장");
    // For English the plug-in's own catalog is the first one searched, so it hides the program's
    // "Save".
    EXPECT_EQ(translate_plugin_text("common", korean, english, "common.save", Language::English), "Plugin save");
}

// Counts are written with their digits grouped by three in both languages.
TEST(FormatCount, GroupsDigitsByThousands) {
    // The cases sit on both sides of a new group, such as 999 and 1000, and end with the largest
    // 64-bit value, which a signed or narrower type could not hold.
    const struct {
        std::uint64_t count;
        const char* written;
    } cases[] = {
        {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {32765, "32,765"}, {999999, "999,999"},
        {1000000, "1,000,000"}, {18446744073709551615u, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) {
        for (const Language language : {Language::English, Language::Korean}) {
            EXPECT_EQ(format_count(c.count, language), c.written) << language_code(language);
            // Set only after the call with an explicit language, so that this scope serves just
            // the form that takes its language from the thread.
            const LanguageOverrideScope scope(language);
            EXPECT_EQ(format_count(c.count), c.written);
        }
    }
}

}  // namespace
}  // namespace dovu
