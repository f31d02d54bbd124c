#include "ui/assets.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSvgRenderer>

#include <fstream>

#include "ui_fixture.hpp"

using dovu::ui::Assets;

TEST(Assets, ListByPrefixInFixedOrder) {
    struct Case {
        const char* prefix;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"", {"icons/bell.svg", "icons/check.svg", "icons/chevron-right.svg", "icons/chevron-down.svg",
              "icons/search.svg", "icons/comment.svg"}},
        {"icons/c", {"icons/check.svg", "icons/chevron-right.svg", "icons/chevron-down.svg", "icons/comment.svg"}},
        {"icons/chevron-", {"icons/chevron-right.svg", "icons/chevron-down.svg"}},
        {"icons/search.svg", {"icons/search.svg"}},
        {"Icons/", {}},
        {"icons/bell.svgx", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Assets::list(c.prefix), c.paths) << c.prefix;
}

TEST(Assets, LoadIsAnExactMatchOfTheBuiltInFiles) {
    for (const auto& path : Assets::list("")) {
        auto bytes = Assets::load(path);
        ASSERT_TRUE(bytes) << path;
        std::ifstream in(std::string(DOVU_SOURCE_DIR) + "/" + path, std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(*bytes, file) << path;
        EXPECT_TRUE(bytes->ends_with("</svg>\r\n")) << path;
        // Loading twice gives the same bytes, not a copy.
        EXPECT_EQ(Assets::load(path)->data(), bytes->data());
    }
    for (const char* other : {"icons/Bell.svg", "ICONS/check.svg", "icons/check", "icons/check.svg ", "", "icons/"})
        EXPECT_FALSE(Assets::load(other)) << other;
}

TEST(Assets, EveryIconIsAStrokedLineDrawingQtCanRender) {
    dovu::testing::qt_app();
    const std::pair<const char*, const char*> widths[] = {
        {"icons/bell.svg", "1.8"},  {"icons/check.svg", "2"}, {"icons/chevron-right.svg", "2.5"},
        {"icons/chevron-down.svg", "2.5"}, {"icons/search.svg", "2"}, {"icons/comment.svg", "2"},
    };
    for (const auto& [path, width] : widths) {
        std::string svg(*Assets::load(path));
        EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string::npos) << path;
        EXPECT_NE(svg.find("fill=\"none\""), std::string::npos) << path;
        EXPECT_NE(svg.find("stroke-width=\"" + std::string(width) + "\""), std::string::npos) << path;
        EXPECT_NE(svg.find("stroke-linecap=\"round\""), std::string::npos) << path;
        EXPECT_EQ(svg.find("stroke-linejoin=\"round\"") != std::string::npos, std::string(path) != "icons/search.svg")
            << path;
        QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
        EXPECT_TRUE(renderer.isValid()) << path;
    }
}
