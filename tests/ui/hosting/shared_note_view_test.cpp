// The open shared note's header shows the host's texts — the note's icon
// and title, the share's name in the location line — whatever their length:
// the view keeps within the window's width, offscreen with real widgets.

#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include <string>

#include "ui/hosting/shared_note/shared_note_view.hpp"
#include "ui/outside_text.hpp"
#include "../ui_fixture.hpp"

namespace shared_note_view_test {

using namespace dovu;
using namespace dovu::ui;

namespace {

TEST(SharedNoteViewHeader, AHostsLongIconTitleAndShareNameStayWithinTheWindow) {
    dovu::testing::qt_app();
    struct Case {
        const char* name;
        std::string icon;
        std::string title;
        std::string location;
    };
    const Case cases[] = {
        {"a 100,000-character icon", std::string(100'000, 'I'), "plain.md", "Team/plain.md"},
        {"a 1,000,000-character share name", "", "plain.md", std::string(1'000'000, 'S') + "/plain.md"},
        {"a title of one long word", "", std::string(50'000, 'T'), "Team/" + std::string(50'000, 'p')},
    };
    constexpr int kWindowWidth = 640;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(kWindowWidth, 480);
        auto* layout = new QVBoxLayout(&window);
        auto* view = new SharedNoteView(&window);
        layout->addWidget(view);
        SharedNoteToolbar state;
        state.title = c.title;
        if (!c.icon.empty()) state.icon = c.icon;
        state.location = c.location;
        state.reload_label = "Reload latest note";
        view->show_state(state);
        window.show();
        dovu::testing::settle_events();

        EXPECT_LE(view->minimumSizeHint().width(), kWindowWidth);
        EXPECT_LE(window.minimumSizeHint().width(), kWindowWidth);
        for (const char* id : {"shared-note-title", "shared-note-location"}) {
            SCOPED_TRACE(id);
            auto* label = view->findChild<QLabel*>(id);
            ASSERT_NE(label, nullptr);
            EXPECT_LE(label->minimumSizeHint().width(), kWindowWidth);
            EXPECT_LE(label->width(), kWindowWidth);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            // Shown through the outside-text helper: cut to its line.
            EXPECT_LE(label->text().size(), outside_line_limit + 1);
        }
        // The text the host sent begins the line as it was sent.
        const QString title = view->findChild<QLabel*>("shared-note-title")->text();
        EXPECT_TRUE(title.startsWith(QString::fromStdString((c.icon.empty() ? c.title : c.icon).substr(0, 100))));
    }
}

}  // namespace
}  // namespace shared_note_view_test
