// A text kept as its key and values is read in the language of the moment,
// its nested texts too, while literal values stay exactly as given.

#include <gtest/gtest.h>

#include "i18n/i18n.hpp"

namespace {

using namespace dovu;

TEST(ShownText, IsReadInTheLanguageOfTheMomentWithItsLiteralsKept) {
    const ShownText refused = ShownText::of("plugins.install_failed", {ShownText::of("plugins.select_zip").as("error")});
    const ShownText failed = ShownText::of("plugins.install_failed", {ShownText::plain("{error} <b>disk</b>").as("error")});
    struct Case {
        Language language;
        std::string refused;
    };
    for (const Case& c : {Case{Language::English, "Could not install the plugin. Select a plugin ZIP"},
                          Case{Language::Korean, "플러그인을 설치할 수 없습니다. 플러그인 ZIP 선택"},
                          Case{Language::English, "Could not install the plugin. Select a plugin ZIP"}}) {
        set_ui_language(c.language);
        EXPECT_EQ(refused.render(), c.refused);
        // A literal is never searched for placeholders nor translated.
        EXPECT_EQ(failed.render(), translate_with("plugins.install_failed", {{"error", "{error} <b>disk</b>"}}));
    }
    EXPECT_EQ(ShownText::plain("as it is").render(), "as it is");
    set_ui_language(Language::English);
}

}  // namespace
