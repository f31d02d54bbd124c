#include "ui/main_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <fstream>
#include <memory>

#include "i18n/i18n.hpp"
#include "platform/file_lock.hpp"
#include "ui/app_state.hpp"
#include "ui/panels/layout.hpp"
#include "ui/theme_apply.hpp"
#include "ui_fixture.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

struct WindowFixture : ::testing::Test {
    dovu::testing::DataFolder folder;
    std::unique_ptr<MainWindow> window;

    void open(std::optional<std::string> stored_size = std::nullopt, bool dark = false) {
        QApplication& app = dovu::testing::qt_app();
        Store store = folder.open_store();
        if (stored_size) {
            EXPECT_TRUE(put_setting(store, "window-size", *stored_size));
        }
        auto size = load_window_size(store);
        ASSERT_TRUE(size);
        StartupState state{default_preferences(), dark, *size, std::move(store), folder.claim(), folder.data()};
        window = open_main_window(std::move(state), app);
        ASSERT_NE(window, nullptr);
    }
    WindowSize screen() const {
        QSize s = QGuiApplication::primaryScreen()->size();
        return WindowSize{static_cast<float>(s.width()), static_cast<float>(s.height())};
    }
    QSize shown() const { return window->size(); }
};

}  // namespace

TEST_F(WindowFixture, OpensTitledAtTheSavedSizeWithinTheDisplay) {
    open();
    EXPECT_EQ(window->windowTitle(), "dovu");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->minimumSize(), QSize(680, 440));
    EXPECT_EQ(screen(), (WindowSize{1920, 1080}));
    EXPECT_EQ(shown(), QSize(1060, 720));
    // Centred on the display.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(window->geometry().center().x() - area.center().x()), 2);
    EXPECT_LE(std::abs(window->geometry().center().y() - area.center().y()), 2);
}

TEST_F(WindowFixture, CarriesTheProgramIcon) {
    open();
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_FALSE(window->windowIcon().availableSizes().isEmpty());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

// The view refers to the Workspace, so it must go while the Workspace (with
// its store and its lock) still exists.
TEST_F(WindowFixture, TheViewGoesBeforeTheWorkspace) {
    open();
    bool workspace_alive_when_view_went = false;
    QObject::connect(&window->view(), &QObject::destroyed, [&] {
        // The Workspace holds the lock of the data folder for as long as it lives.
        auto probe = platform::FileLock::open(folder.data() / "dovu.lock");
        ASSERT_TRUE(probe);
        auto taken = probe->try_lock_exclusive();
        ASSERT_TRUE(taken);
        workspace_alive_when_view_went = !*taken;
    });
    window.reset();
    EXPECT_TRUE(workspace_alive_when_view_went);
}

TEST_F(WindowFixture, SmallStoredSizeOpensAtTheMinimum) {
    open(R"({"width":500,"height":300})");
    EXPECT_EQ(shown(), QSize(680, 440));
}

TEST_F(WindowFixture, LargeStoredSizeShrinksToTheDisplay) {
    open(R"({"width":3000,"height":2000})");
    EXPECT_EQ(shown(), QSize(1920, 1080));
    // Opening at the display's size is no resize: the saved size is kept for
    // a larger display next time. Once the events of the opening have run,
    // no save is waiting: none can come later.
    dovu::testing::settle_events();
    EXPECT_FALSE(window->window_size_save_pending());
    EXPECT_FALSE(window->workspace().window_size().dirty());
    EXPECT_EQ(**get_setting(window->workspace().store(), "window-size"), R"({"width":3000,"height":2000})");
}

TEST_F(WindowFixture, ResizeIsSavedOnceAfterTheDelay) {
    open();
    window->resize(700, 500);
    window->resize(720, 510);
    EXPECT_TRUE(window->window_size_save_pending());
    EXPECT_FALSE(*get_setting(window->workspace().store(), "window-size"));
    ASSERT_TRUE(dovu::testing::process_until([&] { return !window->window_size_save_pending(); }));
    EXPECT_EQ(**get_setting(window->workspace().store(), "window-size"), R"({"width":720.0,"height":510.0})");
}

TEST_F(WindowFixture, MaximizingRecordsNothingAndRestoringKeepsTheSize) {
    open();
    window->showMaximized();
    ASSERT_TRUE(dovu::testing::process_until([&] { return window->size() != QSize(1060, 720); }));
    EXPECT_FALSE(window->window_size_save_pending());
    EXPECT_FALSE(window->workspace().window_size().dirty());
    window->showNormal();
    ASSERT_TRUE(dovu::testing::process_until([&] { return window->size() == QSize(1060, 720); }));
    EXPECT_FALSE(window->workspace().window_size().dirty());
    EXPECT_EQ(window->workspace().window_size().held(), (WindowSize{1060, 720}));
}

// Dragging the sidebar's handle in the real window: the width follows the
// pointer, a drag that stays put writes nothing, the release writes once.
TEST_F(WindowFixture, DraggingTheSidebarHandleWritesTheWidthOnRelease) {
    open();
    auto* handle = window->findChild<QWidget*>("resize-sidebar");
    auto* sidebar = window->findChild<QWidget*>("sidebar");
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(sidebar, nullptr);
    const int start = sidebar->width();
    EXPECT_EQ(start, 264);
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(3, 100));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(3, 100));
    EXPECT_FALSE(*get_setting(window->workspace().store(), "panel-widths"));

    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(3, 100));
    for (int x : {20, 40, 60}) QTest::mouseMove(handle, QPoint(3 + x, 100));
    EXPECT_EQ(sidebar->width(), start + 60);
    EXPECT_FALSE(*get_setting(window->workspace().store(), "panel-widths"));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(63, 100));
    auto stored = get_setting(window->workspace().store(), "panel-widths");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, R"({"left":324.0,"right":null,"last_resized":"Left"})");
    EXPECT_EQ(window->workspace().panel_widths().left, 324.0f);
}

// The settings page stands in the centre while the Settings tab is in front;
// choosing Korean there re-translates the sidebar and the page at once.
TEST_F(WindowFixture, SettingsTabShowsThePageAndALanguageChangeTranslatesAtOnce) {
    install_widget_locale_hook();
    set_ui_language(Language::English);
    open();
    auto* page = window->findChild<QWidget*>("settings.language");
    EXPECT_TRUE(page == nullptr || !page->isVisible());
    window->workspace().sidebar().select_sidebar_tab(SidebarTab::Settings);
    window->view().refresh();
    page = window->findChild<QWidget*>("settings.language");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    auto* korean = window->findChild<QPushButton*>("korean-language");
    ASSERT_NE(korean, nullptr);
    QTest::mouseClick(korean, Qt::LeftButton);
    const auto ko = [](std::string_view key) { return QString::fromStdString(std::string(translate_in(Language::Korean, key))); };
    auto* search = window->findChild<QLineEdit*>("search");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), ko("workspace.search_placeholder"));
    EXPECT_NE(window->findChild<QPushButton*>(ko("common.settings")), nullptr);
    EXPECT_EQ(window->findChild<QPushButton*>("settings.theme")->text(), ko("settings.theme"));
    auto stored = get_setting(window->workspace().store(), "editor-preferences");
    ASSERT_TRUE(stored && *stored);
    EXPECT_NE(stored->value().find(R"("language":"ko")"), std::string::npos);
    set_app_preferences(default_preferences());
    set_ui_language(Language::English);
}

// The settings page is made when the Settings tab first shows it, with the
// texts of the language current at that moment.
TEST_F(WindowFixture, SettingsPageMadeOnFirstShowTakesTheCurrentLanguage) {
    install_widget_locale_hook();
    set_ui_language(Language::English);
    open();
    EXPECT_EQ(window->findChild<QPushButton*>("save-theme"), nullptr);
    set_ui_language(Language::Korean);
    QEvent changed(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window.get(), &changed);
    window->workspace().sidebar().select_sidebar_tab(SidebarTab::Settings);
    window->view().refresh();
    const auto ko = [](std::string_view key) { return QString::fromStdString(std::string(translate_in(Language::Korean, key))); };
    auto* title = window->findChild<QLabel*>("settings-title");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->text(), ko("settings.language"));
    auto* korean = window->findChild<QPushButton*>("korean-language");
    ASSERT_NE(korean, nullptr);
    EXPECT_TRUE(korean->isVisible());
    EXPECT_EQ(korean->text(), ko("settings.korean"));
    EXPECT_EQ(window->findChild<QPushButton*>("save-theme")->text(), ko("settings.save_theme"));
    set_ui_language(Language::English);
}

TEST_F(WindowFixture, CloseStoresTheSizeAndTheNextStartUsesIt) {
    open();
    window->resize(760, 520);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(**get_setting(window->workspace().store(), "window-size"), R"({"width":760.0,"height":520.0})");
    window.reset();  // ends the workspace: store closed, lock released
    open();
    EXPECT_EQ(shown(), QSize(760, 520));
}

// The first poll does not wait for the poll's interval: a path handed over
// before the window opened is shown as soon as the event loop runs.
TEST_F(WindowFixture, FirstPollRunsAtOnce) {
    dovu::testing::TempFolder files;
    const fs::path file = files / "early.md";
    std::ofstream(file) << "text";
    fs::create_directories(folder.data() / "inbox");
    ASSERT_TRUE(launch::write_inbox_request(folder.data() / "inbox", file.string()));
    open();
    // Only the events already queued run here, not the poll's interval.
    dovu::testing::settle_events();
    auto* note_view = window->findChild<QWidget*>("note-view");
    ASSERT_NE(note_view, nullptr);
    EXPECT_TRUE(note_view->isVisible());
}

TEST_F(WindowFixture, PollShowsTheHandedOverNote) {
    open();
    dovu::testing::TempFolder files;
    const fs::path file = files / "handed.md";
    std::ofstream(file) << "text";
    ASSERT_TRUE(launch::write_inbox_request(folder.data() / "inbox", file.string()));
    // The note view is made when a note is first shown.
    QWidget* note_view = nullptr;
    auto title = [&] { return note_view->findChild<QWidget*>("note-header")->findChild<QLabel*>("note-title"); };
    ASSERT_TRUE(dovu::testing::process_until([&] {
        note_view = window->findChild<QWidget*>("note-view");
        return note_view != nullptr && note_view->isVisible() && title() != nullptr && title()->text() == "handed.md";
    }));
    auto* paths = note_view->findChild<QLabel*>("linked-path-lines");
    EXPECT_EQ(paths->text().toStdString(), fs::canonical(file).string());
    EXPECT_TRUE(window->findChild<QWidget*>("right-panel")->isVisible());
}

// Enter in the new-note form opens the new note; the same key press, on its
// way on through the widgets around the form, is not the new editor's.
TEST_F(WindowFixture, EnterInTheNewNoteFormOpensTheNoteWithoutSplittingIt) {
    open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    dovu::testing::TempFolder files;
    const fs::path file = files / "first.md";
    std::ofstream(file) << "text";
    auto* add = window->findChild<QPushButton*>("new-note");
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    auto* form = window->findChild<QWidget*>("note-form");
    auto* input = window->findChild<QLineEdit*>("form-input");
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(dovu::testing::process_until([&] { return form->isVisible(); }));
    // The form is as tall as its contents, not the whole column.
    QApplication::processEvents();
    EXPECT_LE(form->height(), form->sizeHint().height());
    EXPECT_LT(form->height(), window->findChild<QWidget*>("content")->height() / 2);
    input->setFocus();
    QTest::keyClicks(input, QString::fromStdString(file.string()));
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(dovu::testing::process_until([&] { return !window->workspace().store().notes().empty(); }));
    QApplication::processEvents();
    const Note& note = window->workspace().store().notes().front();
    EXPECT_EQ(note.document.size(), 1u);
    QWidget* typed_into = QApplication::focusWidget();
    ASSERT_NE(typed_into, nullptr);
    QTest::keyClicks(typed_into, "abc");
    ASSERT_TRUE(dovu::testing::process_until([&] {
        const Note& stored = window->workspace().store().notes().front();
        return stored.document.size() == 1 && stored.document[0].as_text() &&
               stored.document[0].as_text()->text == "abc";
    }));
}

TEST(Theme, PaletteFollowsTheModeAndTheOverrides) {
    dovu::testing::qt_app();
    QPalette light = theme_qpalette(false, nullptr);
    EXPECT_EQ(light.color(QPalette::Window), QColor(0xf1, 0xf3, 0xfa));
    EXPECT_EQ(light.color(QPalette::Link), QColor(0x37, 0x60, 0xbf));
    EXPECT_EQ(light.color(QPalette::WindowText), QColor(0x25, 0x2f, 0x51));
    QPalette dark = theme_qpalette(true, nullptr);
    EXPECT_EQ(dark.color(QPalette::Window), QColor(0x15, 0x1e, 0x2a));
    // A selection in the accent ink, its text in the colour on the accent.
    EXPECT_EQ(dark.color(QPalette::Highlight), QColor(0x7d, 0xd3, 0xfc));
    EXPECT_EQ(dark.color(QPalette::HighlightedText), QColor(0x10, 0x21, 0x2c));

    Preferences prefs = default_preferences();
    prefs.white.primary = 0xff0000;
    QPalette red = theme_qpalette(false, &prefs);
    EXPECT_EQ(red.color(QPalette::Link), QColor(0xff, 0, 0));
    EXPECT_EQ(red.color(QPalette::Window), light.color(QPalette::Window));
    // Overrides of the light mode leave the dark one alone.
    EXPECT_EQ(theme_qpalette(true, &prefs), dark);

    set_app_preferences(prefs);
    apply_theme(false, nullptr, dovu::testing::qt_app());
    EXPECT_EQ(QApplication::palette().color(QPalette::Link), QColor(0xff, 0, 0));
    EXPECT_EQ(applied_theme_palette().primary, 0xff0000u);
    set_app_preferences(default_preferences());
    apply_theme(false, nullptr, dovu::testing::qt_app());
}

// The program's style leaves the clear button's icon for its first use; a line
// edit with text shows the same button as under plain Fusion, before and after
// the icon is made ahead of time (inside the edge, which the program's style
// draws in the theme's edge colour).
TEST(Theme, ClearButtonLooksAsUnderFusion) {
    QApplication& app = dovu::testing::qt_app();
    apply_theme(false, nullptr, app);
    auto grab = [](QStyle* own_style, bool enabled) {
        QLineEdit edit;
        if (own_style != nullptr) edit.setStyle(own_style);
        edit.setText(QStringLiteral("query"));
        edit.setClearButtonEnabled(true);
        edit.setEnabled(enabled);
        edit.resize(200, 30);
        return edit.grab().toImage().copy(edit.rect().adjusted(3, 3, -3, -3));
    };
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    for (bool made_ahead : {false, true}) {
        if (made_ahead) prepare_deferred_icons();
        for (bool enabled : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "made ahead " << made_ahead << ", enabled " << enabled);
            EXPECT_EQ(grab(nullptr, enabled), grab(fusion.get(), enabled));
        }
    }
    // Asked directly, the icon has Fusion's sizes and pixels.
    const QIcon ours = QApplication::style()->standardIcon(QStyle::SP_LineEditClearButton);
    const QIcon theirs = fusion->standardIcon(QStyle::SP_LineEditClearButton);
    EXPECT_FALSE(ours.isNull());
    EXPECT_EQ(ours.availableSizes(), theirs.availableSizes());
    for (qreal scale : {1.0, 2.0})
        EXPECT_EQ(ours.pixmap(QSize(16, 16), scale).toImage(), theirs.pixmap(QSize(16, 16), scale).toImage());
}

TEST(Layout, SideWidthTable) {
    struct Case {
        float w;
        PanelWidths stored;
        bool right_shown;
        bool joined;
        float left, right;
    };
    const Case cases[] = {
        {680, {}, true, false, 192, 142},
        {680, {}, true, true, 216, 130},
        {940, {}, true, false, 264, 212},
        {1200, {1000.0f, std::nullopt, PanelSide::Left}, true, false, 740, 126},
        {1200, {1000.0f, std::nullopt, PanelSide::Right}, true, false, 654, 212},
        {1000, {100.0f, std::nullopt, std::nullopt}, false, false, 160, 0},
        {1000, {1000.0f, std::nullopt, std::nullopt}, false, false, 673, 0},
    };
    for (const auto& c : cases) {
        SideWidths got = side_widths(c.w, c.stored, c.right_shown, c.joined);
        EXPECT_EQ(got.left, c.left) << c.w;
        EXPECT_EQ(got.right, c.right) << c.w;
    }
}

TEST(WidgetLocale, QtsOwnTextsFollowTheInterfaceLanguage) {
    dovu::testing::qt_app();
    install_widget_locale_hook();
    set_ui_language(Language::Korean);
    EXPECT_EQ(widget_locale(), "ko");
    EXPECT_EQ(QLocale().name().left(2), "ko");
    const QString korean = QCoreApplication::translate("QPlatformTheme", "Cancel");
    set_ui_language(Language::English);
    EXPECT_EQ(widget_locale(), "en");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    // Qt's own Korean catalogue is installed with the program's packages.
    EXPECT_EQ(korean.toStdString(), "\xec\xb7\xa8\xec\x86\x8c");  // 취소
}

// The window starts with the keyboard focus where a person starts: in the
// search field of an empty store, never on the bell (the first Tab stop).
TEST_F(WindowFixture, StartsWithTheFocusInTheSearchField) {
    open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(dovu::testing::process_until([&] { return QApplication::focusWidget() != nullptr; }))
        << "the window's focus";
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus->objectName().toStdString(), "search");
    EXPECT_NE(qobject_cast<QLineEdit*>(focus), nullptr);
}

// The status line follows a live language switch: a refused Start sharing
// ("Choose a folder to share.") is read again in Korean and back in English.
TEST_F(WindowFixture, TheStatusLineFollowsALanguageSwitch) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    const auto click = [&](const char* name) {
        QWidget* target = nullptr;
        for (QWidget* w : window->findChildren<QWidget*>(QString::fromLatin1(name)))
            if (w->isVisible()) target = w;
        ASSERT_NE(target, nullptr) << name;
        QTest::mouseClick(target, Qt::LeftButton);
        settle();
    };
    click("sharing");
    click("setup-host");
    click("apply-share-setup");
    const auto line = [&]() -> QString {
        for (QLabel* l : window->findChildren<QLabel*>(QStringLiteral("status-line")))
            if (l->isVisible()) return l->text();
        return {};
    };
    for (Language language : {Language::English, Language::Korean, Language::English}) {
        SCOPED_TRACE(language == Language::Korean ? "Korean" : "English");
        set_ui_language(language);
        QEvent changed(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window.get(), &changed);
        settle();
        window->view().refresh();
        settle();
        EXPECT_EQ(line(), QString::fromStdString(std::string(translate("hosting.choose_a_folder_to_share"))));
    }
    EXPECT_NE(translate_in(Language::Korean, "hosting.choose_a_folder_to_share"),
              translate_in(Language::English, "hosting.choose_a_folder_to_share"));
    set_ui_language(Language::English);
}

// In Korean, drawn with the CJK font, a sharing button's text keeps clear
// of its edges ("주소 및 포트 숨기기" touched them).
TEST_F(WindowFixture, KoreanButtonTextsClearTheirEdges) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    set_ui_language(Language::Korean);
    QEvent changed(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window.get(), &changed);
    settle();
    const auto shown = [&](const char* name) -> QPushButton* {
        for (QPushButton* b : window->findChildren<QPushButton*>(QString::fromLatin1(name)))
            if (b->isVisible()) return b;
        return nullptr;
    };
    for (const char* name : {"sharing", "setup-host", "share-network-settings"}) {
        QPushButton* b = shown(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    for (const char* name : {"share-network-settings", "apply-share-setup", "cancel-share-setup", "close-sharing"}) {
        QPushButton* b = shown(name);
        ASSERT_NE(b, nullptr) << name;
        const int text = b->fontMetrics().horizontalAdvance(b->text());
        EXPECT_GE(b->width() - text, 16) << name << " \"" << b->text().toStdString() << "\" " << b->width() << " vs " << text;
    }
    EXPECT_EQ(shown("share-network-settings")->text(), QString::fromStdString(std::string(translate("hosting.hide_address_and_port"))));
    set_ui_language(Language::English);
    QCoreApplication::sendEvent(window.get(), &changed);
    settle();
}
