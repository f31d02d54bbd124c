#include "store/paths.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dovu {
namespace {

std::vector<std::string> texts(const LinkedPaths& paths) {
    std::vector<std::string> out;
    for (const LinkedPath& p : paths) out.push_back(p.string());
    return out;
}

// A note's paths are kept in place while there is one and on the heap from
// the second on; every change reads as the same change of a vector would,
// across that line in both directions. Long texts, so that a path kept in
// place owns memory that a wrong move would lose or free twice (the
// sanitizer builds see that).
TEST(LinkedPaths, ChangesReadAsAVectorsWouldAcrossTheFirstAndSecondPath) {
    const std::string a = "/home/someone/notes/a rather long folder name/a.md";
    const std::string b = "/home/someone/notes/a rather long folder name/b.md";
    const std::string c = "/home/someone/notes/c.md";
    struct Step {
        const char* what;
        std::function<void(LinkedPaths&, std::vector<std::string>&)> apply;
    };
    const std::vector<Step> steps = {
        {"the first", [&](LinkedPaths& p, auto& m) { p.push_back(LinkedPath(a)); m.push_back(a); }},
        {"a copy of the first as the second", [&](LinkedPaths& p, auto& m) { p.emplace_back(p.front()); m.push_back(m.front()); }},
        {"a third", [&](LinkedPaths& p, auto& m) { p.emplace_back(c); m.push_back(c); }},
        {"the middle one goes", [&](LinkedPaths& p, auto& m) { p.erase(p.begin() + 1); m.erase(m.begin() + 1); }},
        {"the first goes", [&](LinkedPaths& p, auto& m) { p.erase(p.begin()); m.erase(m.begin()); }},
        {"the last goes", [&](LinkedPaths& p, auto& m) { p.erase(p.end() - 1); m.pop_back(); }},
        {"one again", [&](LinkedPaths& p, auto& m) { p.push_back(LinkedPath(b)); m.push_back(b); }},
        {"moved out and back", [&](LinkedPaths& p, auto&) { LinkedPaths out = std::move(p); p = std::move(out); }},
        {"a second, then moved out and back", [&](LinkedPaths& p, auto& m) {
             p.push_back(LinkedPath(a));
             m.push_back(a);
             LinkedPaths out(std::move(p));
             p = std::move(out);
         }},
        {"a copy assigned to itself", [&](LinkedPaths& p, auto&) {
             const LinkedPaths copy = p;
             p = copy;
             p = *&p;
         }},
        {"cleared", [&](LinkedPaths& p, auto& m) { p.clear(); m.clear(); }},
        {"one after clearing", [&](LinkedPaths& p, auto& m) { p.emplace_back(c); m.push_back(c); }},
    };
    LinkedPaths paths;
    std::vector<std::string> model;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply(paths, model);
        EXPECT_EQ(texts(paths), model);
        EXPECT_EQ(paths.size(), model.size());
        EXPECT_EQ(paths.empty(), model.empty());
        const LinkedPaths copy = paths;
        EXPECT_EQ(copy, paths);
        EXPECT_EQ(texts(copy), model);
    }
}

// What a move leaves is empty, and a moved-from list takes paths again.
TEST(LinkedPaths, AMovedFromListIsEmptyAndUsable) {
    for (const std::size_t count : {1u, 3u}) {
        SCOPED_TRACE(count);
        LinkedPaths from;
        for (std::size_t i = 0; i < count; ++i) from.emplace_back("/a/path/of/some/length/" + std::to_string(i) + ".md");
        const LinkedPaths to = std::move(from);
        EXPECT_EQ(to.size(), count);
        EXPECT_TRUE(from.empty());  // NOLINT: what a move leaves is part of the type
        from.emplace_back("/b.md");
        EXPECT_EQ(texts(from), std::vector<std::string>{"/b.md"});
    }
}

}  // namespace
}  // namespace dovu
