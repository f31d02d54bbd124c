// Every page, panel and popover of the window at the smallest window size
// and at the default size, in English and in Korean, with long names and
// long texts from outside: nothing a person should read or press lies
// outside its parent, is cut, or is less tall than a line (layout_check.hpp).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <fstream>
#include <map>

#include "i18n/i18n.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "store/preferences.hpp"
#include "ui/app_state.hpp"
#include "ui/hosting/sharing_model.hpp"
#include "ui/hosting/members/members_model.hpp"
#include "ui/outside_text.hpp"
#include "ui/main_window.hpp"
#include "ui/notifications/inbox_button.hpp"
#include "ui/state/settings_page.hpp"
#include "ui/text.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/views/note_view.hpp"
#include "ui/hosting/two_windows.hpp"
#include "ui/layout_check.hpp"
#include "ui/note_window.hpp"
#include "ui/ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace layout_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

const std::string kLongName = "Alexandrina Konstantinopoulou-Vandenberghe of the Northern Archive";
const std::string kLongHandle = "alexandrina_konstantinopoulou";
const std::string kLongWord(180, 'x');

Uuid id_of(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", n);
    return Uuid::parse(text).value();
}

// Every page is laid out at the smallest window, at 800 × 600 and at the
// default size.
std::vector<QSize> layout_sizes() {
    return {QSize(static_cast<int>(kMinimumWindowSize.width), static_cast<int>(kMinimumWindowSize.height)),
            QSize(800, 600), QSize(1060, 720)};
}
std::string layout_case_name(const QSize& size, Language language) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height()) +
           (language == Language::Korean ? ", Korean" : ", English");
}

// The sidebar's tabs stand in one row, or wrap on purpose: shared out
// evenly over the rows (the first ones fuller by at most one), a row
// apart as far as two tabs are. A tab alone on a second row (the
// hosting's "Admin" pushing "Settings" down) reads as a control of its
// own.
void expect_tab_rows_even(const QWidget* window) {
    const QWidget* bar = nullptr;
    for (const QWidget* w : window->findChildren<QWidget*>(QStringLiteral("sidebar-tabs")))
        if (w->isVisible()) bar = w;
    ASSERT_NE(bar, nullptr);
    std::map<int, std::vector<QAbstractButton*>> rows;
    for (QAbstractButton* tab : bar->findChildren<QAbstractButton*>())
        if (tab->isVisible()) rows[tab->y()].push_back(tab);
    std::string shown_rows;
    for (const auto& [y, tabs] : rows) {
        shown_rows += std::to_string(y) + ":";
        for (const QAbstractButton* tab : tabs) shown_rows += " " + to_utf8(tab->text());
        shown_rows += "; ";
    }
    SCOPED_TRACE("the tabs in rows " + shown_rows + "in a bar " + std::to_string(bar->width()) + " wide");
    ASSERT_FALSE(rows.empty());
    std::size_t previous = rows.begin()->second.size();
    int previous_bottom = -1;
    for (auto& [y, tabs] : rows) {
        EXPECT_LE(tabs.size(), previous) << "a later row fuller than an earlier one";
        EXPECT_GE(tabs.size() + 1, rows.begin()->second.size()) << "a row of fewer tabs than the others share";
        previous = tabs.size();
        std::sort(tabs.begin(), tabs.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        for (std::size_t i = 1; i < tabs.size(); ++i)
            EXPECT_EQ(tabs[i]->x() - (tabs[i - 1]->x() + tabs[i - 1]->width()), 4) << "the space between tabs";
        if (previous_bottom >= 0) {
            EXPECT_EQ(y - previous_bottom, 4) << "the space between rows";
        }
        previous_bottom = y + tabs.front()->height();
    }
}


struct LayoutFixture : ::testing::Test, dovu::testing::NoteWindow {
    void SetUp() override {
        set_ui_language(Language::English);
        TextBlock heading;
        heading.style = TextStyle::Kind::Heading1;
        heading.text = "A heading that is long enough to need more than one line in the outline";
        TextBlock words;
        words.text = "some words #plan with a #tag_that_is_rather_long_indeed";
        open_note_window("a-note-with-a-rather-long-file-name-that-goes-on-and-on.md", {Block(heading), Block(words)},
                         false);
        ASSERT_NE(window, nullptr);
        settle();
    }
    void TearDown() override {
        workspace().pages().inbox().set_inbox_open(false);
        window.reset();
        set_ui_language(Language::English);
    }

    void switch_language(Language language) {
        set_ui_language(language);
        if (editor::Editor* editor = workspace().selection().editor()) editor->refresh_placeholders();
        QEvent changed(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window.get(), &changed);
        settle();
    }
    QAbstractButton* button_named(const QString& text) {
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text() == text) return b;
        return nullptr;
    }

    // The whole window as it stands; `scene` names it in failures.
    void expect_laid_out(const std::string& scene) {
        redraw();
        SCOPED_TRACE(scene);
        for (const std::string& fault : dovu::testing::layout_faults(window.get())) ADD_FAILURE() << fault;
    }

    // Hosting the folder of the note, with a long share name; a pending
    // member with a long name, handle and two devices, and an approved one
    // to link it to. Answers the pending member's id.
    Uuid start_hosting() {
        sharing::HostingOptions options;
        options.timeouts.accept_poll = std::chrono::milliseconds(5);
        auto session = sharing::start_hosting(files.path() / "host-data", files.path() / "shared",
                                              "The shared folder of the northern archive team", "127.0.0.1", 0,
                                              options);
        EXPECT_TRUE(session) << (session ? "" : session.error().one_line());
        if (!session) return Uuid{};
        sharing::CollaborationStore& store = (*session)->collaboration();
        auto pending = sharing::register_device(store, std::string(64, 'a'));
        EXPECT_TRUE(pending);
        (void)sharing::register_device(store, std::string(64, 'b'));
        auto approved = sharing::register_device(store, std::string(64, 'c'));
        EXPECT_TRUE(pending && approved);
        Permissions read;
        read.read = true;
        EXPECT_TRUE(sharing::update_member(store, approved->member.id, kLongName + " the second", kLongHandle + "2",
                                           MemberStatus::Approved, read));
        EXPECT_TRUE(sharing::update_member(store, pending->member.id, kLongName, kLongHandle, MemberStatus::Pending,
                                           Permissions{}));
        const Uuid id = pending->member.id;
        // A comment of the approved member on the note's line, in the
        // host's own comments.
        Member author = approved->member;
        author.display_name = kLongName + " the second";
        author.handle = kLongHandle + "2";
        EXPECT_TRUE(sharing::add_comment(store, author, note_id, document, 1, 0, std::nullopt, "From a member"));
        workspace().pages().sharing_model().on_hosting_started(std::move(session), HostNetwork{});
        return id;
    }

    // The texts of the visible labels under `root`, in the order they were
    // made.
    static std::vector<QString> label_texts(const QWidget* root) {
        std::vector<QString> texts;
        for (const QLabel* label : root->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty()) texts.push_back(label->text());
        return texts;
    }

    // Each member's row shows its title and detail whole: the handle and
    // the device count are what tell the rows apart.
    void expect_member_rows_whole() {
        const auto& members = workspace().pages().sharing_model().members().members_shown();
        ASSERT_FALSE(members.empty());
        for (const Member& member : members) {
            const MemberRowText text = member_row_text(member);
            QWidget* row = shown(to_qstring("member:" + text.element_id));
            ASSERT_NE(row, nullptr) << text.title;
            EXPECT_EQ(label_texts(row), (std::vector<QString>{outside_text(text.title), outside_text(text.detail)}))
                << "the row of " << text.title;
            // The texts have the row's width: beside the button, in the
            // sidebar, a long handle took five lines.
            QWidget* title = row->findChild<QWidget*>(QStringLiteral("member-title"));
            ASSERT_NE(title, nullptr);
            EXPECT_GE(title->width() * 10, row->width() * 9) << "the row of " << text.title << " is " << row->width()
                                                               << " wide, its title " << title->width();
        }
    }

    // The member editor's device lines: the whole fingerprint and, after
    // it, how long ago the device was seen.
    void expect_device_lines_whole() {
        const auto& editor = workspace().pages().sharing_model().members().member_editor();
        ASSERT_TRUE(editor);
        QWidget* devices = shown(QStringLiteral("member-devices"));
        ASSERT_NE(devices, nullptr);
        const std::vector<QString> lines = label_texts(devices);
        ASSERT_EQ(lines.size(), editor->edited_member.devices.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const QString start = to_qstring(editor->edited_member.devices[i].fingerprint) + QStringLiteral(" · ");
            EXPECT_TRUE(lines[i].startsWith(start) && lines[i].size() > start.size()) << lines[i].toStdString();
        }
    }

    void fill_inbox() {
        std::vector<Notification> entries;
        for (int n = 0; n < 8; ++n) {
            Notification e;
            e.id = id_of(n + 1);
            e.note_id = note_id;
            e.author_name = kLongName;
            e.excerpt = n == 0 ? kLongWord : "A mention in a comment that runs over several lines of the popover: " +
                                                 std::to_string(n);
            e.read = n % 2 == 0;
            e.created_at = 1700000000 + n;
            e.path = {"projects", "a folder with a long name", "notes.md"};
            e.kind = n % 3 == 0 ? NotificationKind::CommentMention : NotificationKind::SharedChange;
            entries.push_back(std::move(e));
        }
        workspace().pages().inbox().host_inbox() = std::move(entries);
    }

    void add_comments() {
        auto& store = workspace().pages().local_comments();
        ASSERT_TRUE(store);
        Member author;
        author.display_name = kLongName;
        author.handle = kLongHandle;
        author.status = MemberStatus::Approved;
        auto top = sharing::add_comment(*store, author, note_id, document, 1, 0, std::nullopt,
                                        "A comment with a #tag and a " + kLongWord);
        ASSERT_TRUE(top);
        ASSERT_TRUE(sharing::add_comment(*store, author, note_id, document, 1, 0, top->id, "A reply to it"));
    }
};

// One pass over every scene for each of the four sizes and languages.
TEST_F(LayoutFixture, EveryPagePanelAndPopoverFitsAtBothSizesInBothLanguages) {
    ASSERT_NO_FATAL_FAILURE(add_comments());
    const Uuid pending = start_hosting();
    ASSERT_NE(pending, Uuid{});
    fill_inbox();
    for (const QSize& size : layout_sizes()) {
        for (Language language : {Language::English, Language::Korean}) {
            const std::string where = layout_case_name(size, language);
            switch_language(language);
            window->resize(size);
            settle();
            ASSERT_EQ(window->size(), size);

            // The note with its outline, and a plug-in's long error on the
            // error line.
            workspace().sidebar().select_sidebar_tab(SidebarTab::Paths);
            workspace().selection().select_note(note_id, fs::canonical(note_path));
            workspace().set_status_line("Plugin failed: " + kLongWord);
            expect_laid_out(where + ": note and outline");
            // The delete prompt over it.
            ASSERT_NO_FATAL_FAILURE(with_delete_question([&](QWidget* prompt) {
                settle();
                SCOPED_TRACE(where + ": delete prompt");
                for (const std::string& fault : dovu::testing::layout_faults(prompt)) ADD_FAILURE() << fault;
            }));
                        std::string traceback = "Plugin failed: error";
            for (int i = 0; i < 24; ++i) traceback += "\n  at line " + std::to_string(i) + " in main.lua";
            workspace().set_status_line(traceback);
            expect_laid_out(where + ": note with a traceback on the error line");
            {
                // Cut to a few lines, it says more follows and offers the
                // rest.
                QWidget* more = shown(QStringLiteral("failure-more"));
                ASSERT_NE(more, nullptr) << where << ": the traceback's \"show all\" button";
                EXPECT_NE(shown(QStringLiteral("failure-copy")), nullptr) << where << ": the traceback's copy button";
            }
            workspace().set_status_line(std::nullopt);

            // The comments of a line, with their reply and resolve buttons.
            // (The note lies in the hosted folder: its own comments are the
            // "my comments" tab.)
            workspace().pages().comments().switch_comment_tab(CommentSource::Local);
            workspace().pages().comments().start_line_comment(1, 0);
            ASSERT_TRUE(dovu::testing::process_until([&] {
                window->view().refresh();
                return shown(QStringLiteral("resolve")) != nullptr;
            })) << "the comment thread with its resolve button; composer "
                << (workspace().pages().comments().composer() ? "open" : "none") << ", comments "
                << (workspace().pages().comments().composer() ? workspace().pages().comments().composer()->shown_comments.size() : 0)
                << ", panel " << (shown(QStringLiteral("comments-panel")) ? "shown" : "hidden") << ", rows "
                << [&] {
                       std::string names;
                       for (QWidget* w : window->findChildren<QWidget*>())
                           if (w->objectName().startsWith(QStringLiteral("comment")) && w->isVisible())
                               names += to_utf8(w->objectName()) + " ";
                       return names;
                   }()
                << ", error "
                << (workspace().pages().comments().composer() ? workspace().pages().comments().composer()->error_text.value_or("")
                                                      : std::string());
            expect_laid_out(where + ": comments panel");
            // The host's comments on the line: a member's long name stands
            // whole above the comment.
            workspace().pages().comments().switch_comment_tab(CommentSource::Host);
            const QString long_author = outside_text(kLongName + " the second");
            EXPECT_TRUE(dovu::testing::process_until([&] {
                window->view().refresh();
                for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("comment-author")))
                    if (label->isVisible() && label->text() == long_author) return true;
                return false;
            })) << where << ": the host's comment with its author's whole name";
            expect_laid_out(where + ": host comments");
            workspace().pages().comments().switch_comment_tab(CommentSource::Local);
            ASSERT_TRUE(dovu::testing::process_until([&] {
                window->view().refresh();
                return shown(QStringLiteral("resolve")) != nullptr && shown(QStringLiteral("comment-input")) != nullptr;
            })) << "the local comments again";
            // Its #tag suggestions under the input.
            auto* input = shown(QStringLiteral("comment-input"));
            ASSERT_NE(input, nullptr);
            input->setFocus(Qt::OtherFocusReason);
            QTest::keyClicks(input, QStringLiteral("#p"));
            ASSERT_TRUE(dovu::testing::process_until([&] {
                window->view().refresh();
                return shown(QStringLiteral("quick-input")) != nullptr;
            })) << "the comment's tag suggestions";
            expect_laid_out(where + ": comment suggestions");
            QTest::keyClick(input, Qt::Key_Escape);
            QTest::keyClick(input, Qt::Key_Backspace);
            QTest::keyClick(input, Qt::Key_Backspace);

            // The inbox.
            workspace().pages().inbox().set_inbox_open(true);
            expect_laid_out(where + ": inbox");
            workspace().pages().inbox().set_inbox_open(false);

            // The other tabs.
            workspace().sidebar().select_sidebar_tab(SidebarTab::Favorites);
            expect_laid_out(where + ": favourites");
            workspace().sidebar().select_sidebar_tab(SidebarTab::Tags);
            expect_laid_out(where + ": tags");
            workspace().sidebar().select_sidebar_tab(SidebarTab::Settings);
            expect_laid_out(where + ": settings");
            for (SettingsSection section : kSettingsSections) {
                QAbstractButton* b = button_named(to_qstring(translate(settings_section_key(section))));
                if (b == nullptr) continue;
                QTest::mouseClick(b, Qt::LeftButton);
                expect_laid_out(where + ": settings section " + std::string(settings_section_key(section)));
            }

            // The members: the list, then the pending member's editor.
            workspace().sidebar().select_sidebar_tab(SidebarTab::Admin);
            expect_laid_out(where + ": members list");
            {
                SCOPED_TRACE(where + ": members list");
                expect_member_rows_whole();
                expect_tab_rows_even(window.get());
            }
            QWidget* admin = shown(to_qstring(pending.to_string()));
            ASSERT_NE(admin, nullptr);
            QTest::mouseClick(admin, Qt::LeftButton);
            settle();
            ASSERT_NE(shown(QStringLiteral("back-member-list")), nullptr);
            expect_laid_out(where + ": member editor");
            {
                SCOPED_TRACE(where + ": member editor");
                expect_device_lines_whole();
                // A handle longer than its field shows from its start.
                auto* handle = qobject_cast<QLineEdit*>(shown(QStringLiteral("member-handle")));
                ASSERT_NE(handle, nullptr);
                EXPECT_EQ(handle->text(), to_qstring(kLongHandle));
                EXPECT_EQ(handle->cursorPosition(), 0) << "the handle field shows the handle's end";
                // The way back is whole on screen before any scrolling.
                QWidget* back = shown(QStringLiteral("back-member-list"));
                auto* area = qobject_cast<QScrollArea*>(shown(QStringLiteral("share-members")));
                ASSERT_NE(area, nullptr);
                area->verticalScrollBar()->setValue(0);
                settle();
                const QRect seen(area->viewport()->mapTo(window.get(), QPoint()), area->viewport()->size());
                const QRect at(back->mapTo(window.get(), QPoint()), back->size());
                EXPECT_TRUE(seen.contains(at)) << "\"back-member-list\" at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
                                               << " in the list's view " << seen.x() << "," << seen.y() << " " << seen.width() << "x" << seen.height();
            }
            QTest::mouseClick(shown(QStringLiteral("back-member-list")), Qt::LeftButton);

            // The sharing page and the new-note form.
            workspace().sidebar().select_sidebar_tab(SidebarTab::Paths);
            workspace().pages().toggle_sharing_page();
            expect_laid_out(where + ": sharing page");
            workspace().pages().toggle_sharing_page();
            workspace().forms().open_note_form(NoteFormKind::Open);
            expect_laid_out(where + ": new note form");
            workspace().forms().cancel_note_form();
        }
    }
}

// At the smallest window the sharing page with its host or join form stands
// over the note: the centre column scrolls, so the note's editor keeps a
// usable height and every control of the form is reached by scrolling.
TEST_F(LayoutFixture, TheCentreColumnScrollsRatherThanSqueezeTheNote) {
    const QSize smallest(static_cast<int>(kMinimumWindowSize.width), static_cast<int>(kMinimumWindowSize.height));
    struct Case {
        const char* what;
        bool host;
        bool network;
    };
    const Case cases[] = {{"host form", true, false}, {"host form with network settings", true, true},
                          {"join form", false, false}};
    for (Language language : {Language::English, Language::Korean}) {
        switch_language(language);
        window->resize(smallest);
        settle();
        ASSERT_EQ(window->size(), smallest);
        for (const Case& c : cases) {
            const std::string scene =
                std::string(c.what) + (language == Language::Korean ? ", Korean" : ", English");
            SCOPED_TRACE(scene);
            workspace().sidebar().select_sidebar_tab(SidebarTab::Paths);
            workspace().selection().select_note(note_id, fs::canonical(note_path));
            if (!workspace().sharing().sharing_page_open) workspace().pages().toggle_sharing_page();
            workspace().pages().sharing_model().open_share_setup(c.host);
            if (c.network) workspace().pages().sharing_model().toggle_network_settings();
            expect_laid_out(scene);
            QWidget& editor = window->view().editor_view();
            ASSERT_TRUE(editor.isVisible());
            EXPECT_GE(editor.height(), kEditorMinimumLines * editor.fontMetrics().lineSpacing())
                << "the note's editor is squeezed";
            // Every control of the page is reached: scrolled into view it
            // lies inside the window.
            auto* scroll = qobject_cast<QScrollArea*>(shown(QStringLiteral("centre-scroll")));
            ASSERT_NE(scroll, nullptr);
            QWidget* page = shown(QStringLiteral("sharing-page"));
            ASSERT_NE(page, nullptr);
            std::size_t controls = 0;
            for (QWidget* control : page->findChildren<QWidget*>()) {
                if (!control->isVisible() || control->focusPolicy() == Qt::NoFocus) continue;
                ++controls;
                scroll->ensureWidgetVisible(control, 0, 0);
                settle();
                const QRect in_window(control->mapTo(window.get(), QPoint(0, 0)), control->size());
                EXPECT_TRUE(window->rect().contains(in_window))
                    << dovu::testing::widget_path(control).toStdString() << " out of reach at " << in_window.y();
            }
            EXPECT_GT(controls, 3u);
            scroll->verticalScrollBar()->setValue(0);
            workspace().pages().sharing_model().cancel_share_setup();
            workspace().pages().toggle_sharing_page();
        }
    }
}

// The guest's own pages: the joined share's folder in the sidebar (long
// folder and note names from the host) and the own-profile editor in the
// centre column, at both sizes and in both languages.
using GuestLayout = dovu::testing::TwoWindows<dovu::testing::LoopbackWindow>;

TEST_F(GuestLayout, TheJoinedSharesFolderAndTheOwnProfileFit) {
    set_ui_language(Language::English);
    const fs::path shared = files.path() / "shared";
    const fs::path deep = shared / "a folder with a rather long name that goes on" / "and one more inside it";
    fs::create_directories(deep);
    std::ofstream(deep / "a-note-with-a-rather-long-file-name-that-goes-on-and-on.md") << "# x";
    std::ofstream(shared / "plan.md") << "# plan";
    host.open(0);
    for (const fs::path& note : {deep / "a-note-with-a-rather-long-file-name-that-goes-on-and-on.md", shared / "plan.md"}) {
        ASSERT_TRUE(create_note_for_path(host.workspace().store(), fs::canonical(note).string()));
    }
    ASSERT_NO_FATAL_FAILURE(dovu::testing::host_and_join(host, guest, shared, Permissions{true, true, true, true},
                                                         std::chrono::seconds(20)));
    const auto settle = [] {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(1);
        }
    };
    const auto expect_laid_out = [&](const std::string& scene) {
        for (int i = 0; i < 2; ++i) {
            guest.window->view().refresh();
            settle();
        }
        SCOPED_TRACE(scene);
        for (const std::string& fault : dovu::testing::layout_faults(guest.window.get())) ADD_FAILURE() << fault;
    };
    for (const QSize& size : layout_sizes()) {
        for (Language language : {Language::English, Language::Korean}) {
            const std::string where = layout_case_name(size, language);
            set_ui_language(language);
            QEvent changed(QEvent::LanguageChange);
            QCoreApplication::sendEvent(guest.window.get(), &changed);
            guest.window->resize(size);
            settle();
            ASSERT_EQ(guest.window->size(), size);
            // The folder tree, every folder unfolded.
            ASSERT_TRUE(guest.workspace().sharing().shared_folder_shown);
            for (const char* folder : {"a folder with a rather long name that goes on", "and one more inside it"}) {
                QWidget* row = nullptr;
                ASSERT_TRUE(dovu::testing::process_until([&] {
                    guest.window->view().refresh();
                    for (QWidget* w : guest.window->findChildren<QWidget*>())
                        if (w->isVisible() && w->accessibleName() == QString::fromUtf8(folder)) row = w;
                    return row != nullptr;
                }, std::chrono::seconds(15))) << "the shared folder row " << folder;
                if (QAccessible::queryAccessibleInterface(row)->state().expanded) continue;
                QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
                settle();
            }
            expect_laid_out(where + ": the joined share's folder");
            {
                SCOPED_TRACE(where + ": the joined share's folder");
                expect_tab_rows_even(guest.window.get());
            }
            // The own profile in the centre column.
            if (!guest.workspace().sharing().sharing_page_open) guest.workspace().pages().toggle_sharing_page();
            guest.window->view().refresh();
            settle();
            QWidget* profile = guest.wait_for_within<QWidget>(QStringLiteral("edit-share-profile"), std::chrono::seconds(15));
            ASSERT_NE(profile, nullptr) << "the sharing page's own-profile button";
            QTest::mouseClick(profile, Qt::LeftButton, Qt::NoModifier, profile->rect().center());
            ASSERT_TRUE(dovu::testing::process_until([&] {
                guest.window->view().refresh();
                return guest.find<QWidget>(QStringLiteral("back-sharing")) != nullptr;
            }, std::chrono::seconds(15))) << "the own-profile editor";
            expect_laid_out(where + ": own profile");
            QTest::mouseClick(guest.find<QWidget>(QStringLiteral("back-sharing")), Qt::LeftButton);
            settle();
        }
    }
    set_ui_language(Language::English);
}

// The member editor's menu of link targets, a popup window of its own, is
// reached in the accessibility tree through its button while it is open,
// and its entries name the targets.
TEST_F(LayoutFixture, TheLinkTargetMenuIsInTheAccessibilityTree) {
    const Uuid pending = start_hosting();
    ASSERT_NE(pending, Uuid{});
    workspace().sidebar().select_sidebar_tab(SidebarTab::Admin);
    redraw();
    QWidget* admin = shown(to_qstring(pending.to_string()));
    ASSERT_NE(admin, nullptr);
    QTest::mouseClick(admin, Qt::LeftButton);
    redraw();
    auto* link = qobject_cast<QToolButton*>(shown(QStringLiteral("link-member-device")));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(link)->role(), QAccessible::ButtonMenu);
    bool inspected = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || inspected) return;
        inspected = true;
        poll.stop();
        EXPECT_TRUE(dovu::testing::reached_in_tree(QAccessible::queryAccessibleInterface(qApp), menu)) << "the open menu is not in the tree";
        QAccessibleInterface* m = QAccessible::queryAccessibleInterface(menu);
        EXPECT_EQ(m->text(QAccessible::Name), to_qstring(translate("members.link_to_existing_member")));
        ASSERT_GE(m->childCount(), 1);
        EXPECT_TRUE(m->child(0)->text(QAccessible::Name).startsWith(to_qstring(kLongName)));
        menu->close();
    });
    poll.start();
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_TRUE(dovu::testing::process_until([&] { return inspected && QApplication::activePopupWidget() == nullptr; }))
        << "the link menu did not open and close";
}

}  // namespace

}  // namespace layout_test
