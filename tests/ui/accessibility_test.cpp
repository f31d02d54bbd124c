// What a screen reader reads: the real window, with a note of every block
// kind and every popup opened in turn, walked through Qt's accessibility
// tree. Every control shown must have a role, a name in the interface
// language and, where it has one, its state; popups must be announced.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "platform/random.hpp"
#include "ui/app_state.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/focus_chain.hpp"
#include "ui/main_window.hpp"
#include "ui/text.hpp"
#include "ui/state/sidebar.hpp"
#include "ui/views/sidebar_view.hpp"
#include "ui/widgets/rows.hpp"
#include "ui_fixture.hpp"
#include "atspi_session.hpp"
#include "tab_chain.hpp"
#include "x_session.hpp"

// Qt tells its accessibility clients of changes only while its platform
// accessibility is active, which only a platform bridge switches on (the
// AT-SPI bridge of X11 when a screen reader runs); QAccessible::setActive
// merely tells observers. The offscreen platform has no bridge, so the test
// switches it on as a bridge would, through Qt's platform interface (whose
// headers are not installed: the two calls are declared here).
class QPlatformAccessibility {
public:
    void setActive(bool active);
};
class QPlatformIntegration {
public:
    QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
public:
    static QPlatformIntegration* platform_integration;
};

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

// ---- The walk ----------------------------------------------------------------------------------------

using dovu::testing::describe;
using dovu::testing::describe_widget;
using dovu::testing::is_container_role;
using dovu::testing::is_popup_role;

bool is_control_role(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::List:
        case QAccessible::ListItem:
        case QAccessible::Tree:
        case QAccessible::TreeItem:
        case QAccessible::MenuItem:
        case QAccessible::PageTab:
        case QAccessible::Slider:
        case QAccessible::SpinBox:
        case QAccessible::Dial:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::ButtonDropGrid:
        case QAccessible::Link:
        case QAccessible::Grip:
        case QAccessible::Table:
        case QAccessible::Cell:
        case QAccessible::HotkeyField:
            return true;
        default:
            return false;
    }
}

// A widget a person can click or reach with Tab, whatever its interface says.
bool acts_like_a_control(const QWidget* widget) {
    if (widget == nullptr || qobject_cast<const QAbstractScrollArea*>(widget) != nullptr) return false;
    if (widget->objectName() == QLatin1String("qt_scrollarea_viewport")) return false;
    // The cursor counts only where the widget sets it (children inherit it).
    const bool hand = widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor;
    return hand || (widget->focusPolicy() & Qt::TabFocus) != 0 ||
           qobject_cast<const QAbstractButton*>(widget) != nullptr;
}

// An element id ("fold-list", "settings.theme") read out instead of a name.
bool looks_like_an_id(const QString& text) {
    static const QRegularExpression id(QStringLiteral("^[a-z0-9]+([-_.][a-z0-9]+)+$"));
    return id.match(text).hasMatch();
}

// A tag or an entity of markup ("<p style=...>", "</b>", "&amp;") in what a
// screen reader reads out as plain text.
bool looks_like_markup(const QString& text) {
    static const QRegularExpression markup(QStringLiteral("</?[A-Za-z][A-Za-z0-9]*(\\s[^<>]*)?/?>|&(#[0-9]+|[a-z]+);"));
    return markup.match(text).hasMatch();
}

struct Walk {
    // Texts of the English catalog that read differently in Korean: a
    // control named by one of them while the interface is Korean was not
    // translated.
    std::set<QString> english_only;
    bool korean = false;
    std::vector<std::string> faults;
    std::vector<QAccessibleInterface*> controls;

    void fault(QAccessibleInterface* iface, const char* what) {
        faults.push_back(std::string(what) + " " + describe(iface).toStdString());
    }

    void visit(QAccessibleInterface* iface, int depth) {
        if (iface == nullptr || !iface->isValid() || depth > 60) return;
        const QAccessible::State state = iface->state();
        if (state.invisible) return;
        const QAccessible::Role role = iface->role();
        auto* widget = qobject_cast<QWidget*>(iface->object());
        const bool control = is_control_role(role) || (is_container_role(role) && acts_like_a_control(widget));
        const QString name = iface->text(QAccessible::Name).trimmed();
        // Names and descriptions are read as plain text, whatever the node.
        if (looks_like_markup(name)) fault(iface, "markup in its name:");
        if (looks_like_markup(iface->text(QAccessible::Description)))
            faults.push_back("markup in its description: " + describe(iface).toStdString() + " \"" +
                             iface->text(QAccessible::Description).toStdString() + "\"");
        if (control || is_popup_role(role)) {
            if (control) controls.push_back(iface);
            if (is_container_role(role)) fault(iface, "control without a role:");
            if (name.isEmpty()) fault(iface, "unnamed:");
            if (widget != nullptr && name == widget->objectName() && looks_like_an_id(name))
                fault(iface, "named by its element id:");
            if (korean && english_only.count(name) > 0) fault(iface, "named in English:");
            if ((role == QAccessible::CheckBox || role == QAccessible::RadioButton) && !state.checkable)
                fault(iface, "no checked state:");
            if ((role == QAccessible::PageTab || role == QAccessible::TreeItem ||
                 (role == QAccessible::ListItem && iface->parent() != nullptr &&
                  !(iface->parent()->state().invisible))) &&
                !state.selectable)
                fault(iface, "no selected state:");
            if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
                button != nullptr && button->isCheckable() && !state.checkable && !state.selectable)
                fault(iface, "checkable without its state:");
        }
        for (int i = 0; i < iface->childCount(); ++i) visit(iface->child(i), depth + 1);
    }
};

// Everything the application shows: the window and any popup over it.
Walk walk_all(bool korean) {
    Walk walk;
    walk.korean = korean;
    if (korean) {
        const Catalog& en = builtin_catalog(Language::English);
        const Catalog& ko = builtin_catalog(Language::Korean);
        for (const auto& [key, text] : en) {
            auto other = ko.find(key);
            if (other != ko.end() && other->second != text) walk.english_only.insert(to_qstring(text).trimmed());
        }
    }
    walk.visit(QAccessible::queryAccessibleInterface(qApp), 0);
    return walk;
}

// ---- Events ------------------------------------------------------------------------------------------

struct SeenEvent {
    QAccessible::Event type;
    QPointer<QObject> object;
    QString object_name;
};
std::vector<SeenEvent>* g_events = nullptr;

void record_event(QAccessibleEvent* event) {
    if (g_events == nullptr) return;
    QObject* o = event->object();
    g_events->push_back({event->type(), o, o != nullptr ? o->objectName() : QString()});
}

// ---- The window ---------------------------------------------------------------------------------------

std::string png_bytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

Block text(TextStyle style, std::string words, std::uint8_t indent = 0) {
    TextBlock b;
    b.style = style;
    b.text = std::move(words);
    b.format.indent = indent;
    return Block(std::move(b));
}

struct AccessibilityFixture : ::testing::Test {
    dovu::testing::DataFolder folder;
    dovu::testing::TempFolder files;
    std::unique_ptr<MainWindow> window;
    Uuid note_id;
    std::vector<SeenEvent> events;
    QAccessible::UpdateHandler previous_handler = nullptr;

    void SetUp() override {
        QApplication& app = dovu::testing::qt_app();
        install_widget_locale_hook();
        set_ui_language(Language::English);
        if (QGuiApplicationPrivate::platform_integration != nullptr)
            if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platform_integration->accessibility())
                platform->setActive(true);
        // Where a bridge of the platform switches it on instead (AT-SPI
        // under X11 with its bus running), it does so once its bus answers.
        ASSERT_TRUE(dovu::testing::process_until([] { return QAccessible::isActive(); }, std::chrono::seconds(5)));
        g_events = &events;
        previous_handler = QAccessible::installUpdateHandler(record_event);

        Store store = folder.open_store();
        const fs::path file = files.path() / "plan.md";
        std::ofstream(file) << "x";
        auto created = create_note_for_path(store, file.string());
        ASSERT_TRUE(created);
        note_id = created->id;

        Attachment image;
        image.id = platform::new_uuid_v4();
        image.name = "photo.png";
        image.format = ImageFormat::Png;
        fs::create_directories(store.attachments_dir());
        std::ofstream(attachment_path(image, store.attachments_dir()), std::ios::binary) << png_bytes(120, 80);
        TextBlock code;
        code.style = Kind::Code;
        code.text = "int x = 1;";
        code.code_language = "cpp";
        Document document;
        document.blocks = {text(Kind::Heading1, "Plan"),
                           text(Kind::Heading2, "Week"),
                           text(Kind::Heading3, "Monday"),
                           text(Kind::Paragraph, "some words #plan"),
                           text(Kind::Bullet, "apples"),
                           text(Kind::Bullet, "green apples", 1),
                           text(Kind::Numbered, "first"),
                           text(TextStyle::task(true), "done thing"),
                           text(TextStyle::task(false), "open thing"),
                           text(Kind::Toggle, "folded toggle"),
                           text(Kind::Paragraph, "inside folded", 1),
                           text(Kind::Toggle, "open toggle"),
                           text(Kind::Paragraph, "inside open", 1),
                           text(Kind::Quote, "a quote"),
                           Block(code),
                           Block(image)};
        ASSERT_TRUE(save_note_document(store, note_id, document));
        // A favourite, so that the Favorites tab lists it (and the Tags tab its tag).
        ASSERT_TRUE(toggle_favorite(store, note_id));
        auto size = load_window_size(store);
        ASSERT_TRUE(size);
        StartupState state{default_preferences(), false, *size, std::move(store), folder.claim(), folder.data()};
        window = open_main_window(std::move(state), app);
        ASSERT_NE(window, nullptr);
        // Tall enough for every row of the note to have its widgets.
        window->resize(1400, 1060);
        window->workspace().selection().select_note(note_id, fs::canonical(file));
        window->view().refresh();
        settle();
        // Fold the first toggle by its button, as a person would.
        auto folds = fold_buttons();
        ASSERT_GE(folds.size(), 3u);
        QTest::mouseClick(folds[1], Qt::LeftButton);
        settle();
    }

    void TearDown() override {
        close_popups();
        window.reset();
        QAccessible::installUpdateHandler(previous_handler);
        g_events = nullptr;
        set_app_preferences(default_preferences());
        set_ui_language(Language::English);
    }

    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(1);
        }
    }
    static void close_popups() {
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            QCoreApplication::processEvents();
        }
    }

    template <typename W = QWidget>
    W* find(const QString& name) const {
        for (W* w : window->findChildren<W*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    std::vector<QToolButton*> fold_buttons() const {
        std::vector<QToolButton*> found;
        for (QToolButton* b : window->findChildren<QToolButton*>(QStringLiteral("fold-list")))
            if (b->isVisible()) found.push_back(b);
        std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) {
            return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
        });
        return found;
    }
    BlockTextEdit* block_edit(std::size_t index) const {
        editor::Editor* editor = window->workspace().selection().editor();
        if (editor == nullptr || index >= editor->blocks().size()) return nullptr;
        auto* input = static_cast<QtBlockInput*>(editor->blocks()[index].input.get());
        return input != nullptr ? input->widget() : nullptr;
    }

    // The language as the settings page switches it: the catalog, Qt's own
    // texts and every widget at once.
    void switch_language(Language language) {
        set_ui_language(language);
        if (editor::Editor* editor = window->workspace().selection().editor()) editor->refresh_placeholders();
        QEvent changed(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window.get(), &changed);
        settle();
    }

    // The tree as it stands, in both languages; `scene` names it in failures.
    void expect_named_tree(const std::string& scene) {
        for (Language language : {Language::English, Language::Korean}) {
            switch_language(language);
            const Walk walk = walk_all(language == Language::Korean);
            SCOPED_TRACE(scene + (language == Language::Korean ? " (Korean)" : " (English)"));
            EXPECT_FALSE(walk.controls.empty());
            for (const std::string& f : walk.faults) ADD_FAILURE() << f;
        }
        switch_language(Language::English);
    }

    QAccessibleInterface* iface(QObject* object) const { return QAccessible::queryAccessibleInterface(object); }

    // The page as it stands walked by Tab from `start` in both directions,
    // in both languages: every stop named, every control reached.
    void expect_tab_chain(const std::string& scene, QWidget* start) {
        for (Language language : {Language::English, Language::Korean}) {
            switch_language(language);
            const bool korean = language == Language::Korean;
            // The sidebar, the centre column and the right panel each in one run.
            const std::vector<const QWidget*> regions = {window->findChild<QWidget*>(QStringLiteral("sidebar")),
                                                         window->findChild<QWidget*>(QStringLiteral("centre")),
                                                         window->findChild<QWidget*>(QStringLiteral("right-panel"))};
            dovu::testing::expect_tab_chain_of(window.get(), start, scene + (korean ? " (Korean)" : " (English)"),
                                               korean ? dovu::testing::english_only_texts() : std::set<QString>{},
                                               regions);
        }
        switch_language(Language::English);
    }

    // Whether a walk from the application reaches `object` as a control.
    static bool in_tree(QObject* object) {
        const Walk walk = walk_all(false);
        return std::any_of(walk.controls.begin(), walk.controls.end(),
                           [&](QAccessibleInterface* at) { return at->object() == object; });
    }
    static int items_in_tree(QWidget* inside) {
        const Walk walk = walk_all(false);
        return static_cast<int>(std::count_if(walk.controls.begin(), walk.controls.end(), [&](QAccessibleInterface* at) {
            auto* w = qobject_cast<QWidget*>(at->object());
            return at->role() == QAccessible::ListItem && w != nullptr && inside->isAncestorOf(w);
        }));
    }

    bool saw(QAccessible::Event type, const std::function<bool(QObject*)>& of) const {
        for (const SeenEvent& e : events)
            if (e.type == type && e.object && of(e.object)) return true;
        return false;
    }

    // Runs `inspect` while the menu that `open` pops up is shown, then
    // closes the menu (menus of tool buttons run their own event loop).
    void while_menu_open(const std::function<void()>& open, const std::function<void(QMenu&)>& inspect) {
        bool done = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr || done) return;
            done = true;
            poll.stop();
            inspect(*menu);
            menu->close();
        });
        poll.start();
        open();
        EXPECT_TRUE(dovu::testing::process_until([&] { return done && QApplication::activePopupWidget() == nullptr; }));
        settle();
    }
};

// ---- The note and its blocks --------------------------------------------------------------------------

TEST_F(AccessibilityFixture, TheNoteWithEveryBlockKindIsNamedWithItsStates) {
    expect_named_tree("note view");

    // Fold buttons: expanded while the children show, collapsed when folded.
    auto folds = fold_buttons();
    ASSERT_GE(folds.size(), 3u);
    const QAccessible::State bullet = iface(folds[0])->state();
    EXPECT_TRUE(bullet.expandable);
    EXPECT_TRUE(bullet.expanded);
    const QAccessible::State folded = iface(folds[1])->state();
    EXPECT_TRUE(folded.expandable);
    EXPECT_TRUE(folded.collapsed);
    EXPECT_FALSE(folded.expanded);
    EXPECT_EQ(iface(folds[1])->text(QAccessible::Name), to_qstring(translate("editor.expand_sublist")));
    EXPECT_EQ(iface(folds[0])->text(QAccessible::Name), to_qstring(translate("editor.collapse_sublist")));
    // Their tooltip says the same and is not read a second time.
    EXPECT_EQ(iface(folds[0])->text(QAccessible::Description), QString());

    // Task boxes: check boxes with their checked state, which follows a click.
    std::vector<QToolButton*> boxes;
    for (QToolButton* b : window->findChildren<QToolButton*>(QStringLiteral("task-toggle")))
        if (b->isVisible()) boxes.push_back(b);
    ASSERT_EQ(boxes.size(), 2u);
    std::sort(boxes.begin(), boxes.end(),
              [](QWidget* a, QWidget* b) { return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y(); });
    EXPECT_EQ(iface(boxes[0])->role(), QAccessible::CheckBox);
    EXPECT_TRUE(iface(boxes[0])->state().checked);
    EXPECT_FALSE(iface(boxes[1])->state().checked);
    EXPECT_TRUE(iface(boxes[1])->state().checkable);
    events.clear();
    // Pressed through the accessibility interface, as a screen reader does.
    QAccessibleInterface* open_box = iface(boxes[1]);
    ASSERT_NE(open_box->actionInterface(), nullptr);
    open_box->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_TRUE(iface(boxes[1])->state().checked);
    EXPECT_TRUE(saw(QAccessible::StateChanged, [&](QObject* o) { return o == boxes[1]; }));

    // The image row's parts are there too.
    ASSERT_NE(window->findChild<QWidget*>(QStringLiteral("resize-image-right")), nullptr);
    EXPECT_EQ(iface(window->findChild<QWidget*>(QStringLiteral("resize-image-right")))->role(), QAccessible::Grip);

    // Block inputs are read as their kind of block.
    EXPECT_EQ(iface(block_edit(0))->text(QAccessible::Name), to_qstring(translate("commands.heading_1")));
    EXPECT_EQ(iface(block_edit(8))->text(QAccessible::Name), to_qstring(translate("commands.checkbox")));
}

// A screen reader follows the focus: changing the language leaves it in the
// window (the right panel's old tab went off as a window of its own and took
// the window's activation with it).
TEST_F(AccessibilityFixture, ChangingTheLanguageLeavesTheFocusInTheWindow) {
    window->activateWindow();
    BlockTextEdit* paragraph = block_edit(3);
    ASSERT_NE(paragraph, nullptr);
    paragraph->setFocus();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), window.get());
    for (Language language : {Language::Korean, Language::English}) {
        switch_language(language);
        EXPECT_EQ(QApplication::activeWindow(), window.get());
        EXPECT_NE(QApplication::focusWidget(), nullptr);
    }
}

// ---- The slash palette and its emoji picker -------------------------------------------------------------

TEST_F(AccessibilityFixture, TheSlashPaletteAndItsEmojiPickerAreInTheTree) {
    BlockTextEdit* paragraph = block_edit(3);
    ASSERT_NE(paragraph, nullptr);
    paragraph->setFocus();
    settle();
    events.clear();
    QTest::keyClick(paragraph, Qt::Key_Slash, Qt::ControlModifier);
    settle();
    QWidget* palette = find(QStringLiteral("block-palette"));
    ASSERT_NE(palette, nullptr);
    EXPECT_TRUE(saw(QAccessible::DialogStart, [&](QObject* o) { return o == palette; }));
    // The search field has the focus, and the clients heard of it.
    auto* search = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(palette->isAncestorOf(search));
    EXPECT_TRUE(saw(QAccessible::Focus, [&](QObject* o) { return o == search; }));
    EXPECT_EQ(iface(search)->text(QAccessible::Name), to_qstring(translate("editor.search_commands")));
    // Reached from the application like everything else, with its 14 rows.
    EXPECT_TRUE(in_tree(search));
    EXPECT_EQ(items_in_tree(palette), 14);
    expect_named_tree("slash palette");

    // The rows are list items; the selected one says so and moves with Down.
    auto selected_rows = [&] {
        std::vector<QString> names;
        QAccessibleInterface* panel = iface(palette);
        std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* at) {
            if (at->role() == QAccessible::ListItem && !at->state().invisible && at->state().selected)
                names.push_back(at->text(QAccessible::Name));
            for (int i = 0; i < at->childCount(); ++i) visit(at->child(i));
        };
        visit(panel);
        return names;
    };
    EXPECT_EQ(selected_rows(), std::vector<QString>{to_qstring(translate("common.text"))});
    events.clear();
    QTest::keyClick(search, Qt::Key_Down);
    settle();
    EXPECT_EQ(selected_rows(), std::vector<QString>{to_qstring(translate("commands.checkbox"))});
    EXPECT_TRUE(saw(QAccessible::Selection, [&](QObject* o) {
        auto* w = qobject_cast<QWidget*>(o);
        return w != nullptr && palette->isAncestorOf(w);
    }));

    // Emoji: the picker replaces the list, announced, with its search field.
    QTest::keyClicks(search, QStringLiteral("emoji"));
    settle();
    events.clear();
    QTest::keyClick(search, Qt::Key_Return);
    settle();
    QWidget* picker = find(QStringLiteral("emoji-picker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(saw(QAccessible::DialogStart, [&](QObject* o) { return o == picker; }));
    auto* emoji_search = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(emoji_search, nullptr);
    EXPECT_TRUE(picker->isAncestorOf(emoji_search));
    EXPECT_EQ(iface(emoji_search)->text(QAccessible::Name), to_qstring(translate("emoji.search_placeholder")));
    EXPECT_TRUE(in_tree(emoji_search));
    EXPECT_TRUE(in_tree(picker->findChild<QListView*>(QStringLiteral("emoji-results"))));
    expect_named_tree("emoji picker");

    // The selected emoji is the list's selected item; Down moves it.
    auto* results = find<QListView>(QStringLiteral("emoji-results"));
    ASSERT_NE(results, nullptr);
    QAccessibleInterface* list = iface(results);
    ASSERT_EQ(list->role(), QAccessible::List);
    auto selected_items = [&] {
        std::vector<int> rows;
        for (int i = 0; i < std::min(list->childCount(), 12); ++i)
            if (list->child(i)->state().selected) rows.push_back(i);
        return rows;
    };
    EXPECT_EQ(selected_items(), std::vector<int>{0});
    QTest::keyClick(emoji_search, Qt::Key_Down);
    settle();
    EXPECT_EQ(selected_items(), std::vector<int>{1});
    EXPECT_FALSE(list->child(1)->text(QAccessible::Name).isEmpty());

    // Escape goes back; the picker's end is announced.
    events.clear();
    QTest::keyClick(emoji_search, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(saw(QAccessible::DialogEnd, [&](QObject* o) { return o == picker; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(saw(QAccessible::DialogEnd, [&](QObject* o) { return o == palette; }));
}

// The #tag suggestions under the caret: a list whose selected item says so.
TEST_F(AccessibilityFixture, TagSuggestionsAreAListWithItsSelectedItem) {
    editor::Editor* editor = window->workspace().selection().editor();
    ASSERT_NE(editor, nullptr);
    editor->suggestions().set_vocabulary({"plan", "planning"}, {});
    BlockTextEdit* quote = block_edit(13);
    ASSERT_NE(quote, nullptr);
    quote->setFocus();
    quote->moveCursor(QTextCursor::End);
    settle();
    events.clear();
    QTest::keyClicks(quote, QStringLiteral(" #pl"));
    settle();
    QWidget* list = find(QStringLiteral("quick-input"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(iface(list)->role(), QAccessible::List);
    EXPECT_TRUE(saw(QAccessible::PopupMenuStart, [&](QObject* o) { return o == list; }));
    EXPECT_EQ(items_in_tree(list), 2);
    expect_named_tree("tag suggestions");
}

// The comments panel with a thread: its tabs, line filter, thread row with
// its buttons and the comment input.
TEST_F(AccessibilityFixture, TheCommentsPanelIsNamed) {
    window->workspace().pages().comments().start_line_comment(0, 0);
    settle();
    auto* input = window->findChild<QPlainTextEdit*>(QStringLiteral("comment-input"));
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(input->hasFocus());
    QTest::keyClicks(input, QStringLiteral("a thread"));
    QTest::keyClick(input, Qt::Key_Return);
    settle();
    ASSERT_NE(find(QStringLiteral("resolve")), nullptr);
    expect_named_tree("comments panel");
}

// ---- Menus and the colour toolbar ------------------------------------------------------------------------

TEST_F(AccessibilityFixture, TheCodeLanguageMenuAndTheNoteMenuAreReadWithTheirItems) {
    auto* language = find<QToolButton>(QStringLiteral("code-language"));
    ASSERT_NE(language, nullptr);
    events.clear();
    while_menu_open([&] { QTest::mouseClick(language, Qt::LeftButton); },
                    [&](QMenu& menu) {
                        EXPECT_TRUE(saw(QAccessible::PopupMenuStart, [&](QObject* o) { return o == &menu; }));
                        const Walk walk = walk_all(false);
                        for (const std::string& f : walk.faults) ADD_FAILURE() << "code-language menu: " << f;
                        // The block's language is the checked item.
                        QAccessibleInterface* m = iface(&menu);
                        int checked = 0;
                        for (int i = 0; i < m->childCount(); ++i) {
                            QAccessibleInterface* item = m->child(i);
                            if (item->role() != QAccessible::MenuItem) continue;
                            EXPECT_TRUE(item->state().checkable) << item->text(QAccessible::Name).toStdString();
                            if (item->state().checked) {
                                ++checked;
                                EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("cpp"));
                            }
                        }
                        EXPECT_EQ(checked, 1);
                    });

    // The note menu of the sidebar's note row.
    ListRow* row = nullptr;
    for (ListRow* r : window->findChildren<ListRow*>())
        if (r->isVisible() && r->accessibleName() == QStringLiteral("plan.md")) row = r;
    ASSERT_NE(row, nullptr);
    events.clear();
    QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(row, &context);
    settle();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(saw(QAccessible::PopupMenuStart, [&](QObject* o) { return o == menu; }));
    expect_named_tree("note menu");
    close_popups();
}

// A menu opens as a popup window of its own, which Qt's application node
// does not list: the open language menu is reached through its button.
TEST_F(AccessibilityFixture, TheOpenCodeLanguageMenuIsReachedFromTheWindow) {
    auto* language = find<QToolButton>(QStringLiteral("code-language"));
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(iface(language)->role(), QAccessible::ButtonMenu);
    ASSERT_NE(iface(language)->actionInterface(), nullptr);
    EXPECT_FALSE(iface(language)->actionInterface()->actionNames().isEmpty());
    while_menu_open([&] { QTest::mouseClick(language, Qt::LeftButton); },
                    [&](QMenu& menu) {
                        QAccessibleInterface* m = iface(&menu);
                        int items = 0;
                        for (int i = 0; i < m->childCount(); ++i)
                            if (m->child(i)->role() == QAccessible::MenuItem && in_tree(m->child(i)->object())) ++items;
                        EXPECT_GT(items, 0) << "the open language menu is not in the tree";
                        const Walk walk = walk_all(false);
                        for (const std::string& f : walk.faults) ADD_FAILURE() << "code-language menu: " << f;
                    });
    // Closed, it is not a child any more.
    EXPECT_EQ(iface(language)->childCount(), 0);
}

// The sidebar's tabs are tabs from the first drawing on, also when they
// were made before any screen reader listened (Qt keeps the interface it
// made for the first text it announced, a check box for a checkable
// button, whether or not a client listens).
TEST_F(AccessibilityFixture, TabsAndRowsMadeBeforeAClientListensAreReadWithTheirRoles) {
    QPlatformAccessibility* platform = QGuiApplicationPrivate::platform_integration != nullptr
                                           ? QGuiApplicationPrivate::platform_integration->accessibility()
                                           : nullptr;
    ASSERT_NE(platform, nullptr);
    platform->setActive(false);
    // A platform bridge with a listening client (AT-SPI under X11) keeps it
    // switched on: the case of a client that did not listen yet cannot be
    // made there.
    if (QAccessible::isActive()) GTEST_SKIP() << "the platform's bridge keeps accessibility switched on";
    QWidget parent;
    QPushButton* tab = make_section_row(QStringLiteral("A tab"), true, false, &parent);
    auto* row = new ListRow(QStringLiteral("a-row"), QStringLiteral("A row"), &parent);
    platform->setActive(true);
    ASSERT_TRUE(QAccessible::isActive());
    EXPECT_EQ(iface(tab)->role(), QAccessible::PageTab);
    EXPECT_TRUE(iface(tab)->state().selected);
    EXPECT_EQ(iface(row)->role(), QAccessible::ListItem);
    // The window's own tabs, as the first drawing made them.
    for (const char* key : {"ui.paths", "common.favorites", "common.tags", "common.settings"}) {
        auto* shown = find<QPushButton>(to_qstring(translate(key)));
        ASSERT_NE(shown, nullptr) << key;
        EXPECT_EQ(iface(shown)->role(), QAccessible::PageTab) << key;
    }
}

// "Clear search" is reached with Tab while there is text to clear; Space
// clears it and leaves the keyboard in the field.
TEST_F(AccessibilityFixture, ClearSearchIsReachedWithTheKeyboard) {
    auto* search = find<QLineEdit>(QStringLiteral("search"));
    ASSERT_NE(search, nullptr);
    search->setFocus(Qt::OtherFocusReason);
    settle();
    ASSERT_TRUE(search->hasFocus());
    QTest::keyClicks(search, QStringLiteral("pl"));
    settle();
    QTest::keyClick(search, Qt::Key_Tab);
    settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(iface(focus)->text(QAccessible::Name), to_qstring(translate("ui.clear_search")))
        << "Tab went to " << focus->objectName().toStdString();
    QTest::keyClick(focus, Qt::Key_Space);
    settle();
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_TRUE(window->workspace().sidebar().search_text().empty());
    EXPECT_TRUE(search->hasFocus());
    // Nothing to clear: Tab passes it by.
    QTest::keyClick(search, Qt::Key_Tab);
    settle();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_NE(QApplication::focusWidget()->parentWidget(), search);
}

// The keyboard alone reaches every control of each page, by named stops,
// whichever way round: the note with a block of every kind (its row buttons
// too), each section of the settings (the plug-ins among them), the sharing
// page and the new-note form.
TEST_F(AccessibilityFixture, TheTabChainOfEachPageReachesEveryControlByName) {
    auto* search = find<QLineEdit>(QStringLiteral("search"));
    ASSERT_NE(search, nullptr);
    expect_tab_chain("local note", search);

    QTest::mouseClick(find<QPushButton>(to_qstring(translate("common.settings"))), Qt::LeftButton);
    settle();
    for (const char* section :
         {"settings.language", "settings.theme", "settings.editor_shortcuts", "settings.import_notes", "plugins.title"}) {
        auto* button = find<QPushButton>(QString::fromLatin1(section));
        ASSERT_NE(button, nullptr) << section;
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        // The search field is not shown beside the settings: the walk
        // starts at the section's button.
        expect_tab_chain(std::string("settings section ") + section, button);
    }
    QTest::mouseClick(find<QPushButton>(to_qstring(translate("ui.paths"))), Qt::LeftButton);
    settle();

    window->workspace().pages().toggle_sharing_page();
    window->view().refresh();
    settle();
    expect_tab_chain("sharing page", search);
    window->workspace().pages().toggle_sharing_page();
    window->view().refresh();
    settle();

    window->workspace().forms().open_note_form(NoteFormKind::Open);
    window->view().refresh();
    settle();
    expect_tab_chain("new-note form", search);
}

// Ctrl+N opens the new-note form from wherever the focus is, the note's
// text included, and types nothing there; F6 and Shift+F6 go round the
// regions shown.
TEST_F(AccessibilityFixture, CtrlNOpensTheNewNoteFormAndF6GoesRoundTheRegions) {
    BlockTextEdit* paragraph = block_edit(3);
    ASSERT_NE(paragraph, nullptr);
    paragraph->setFocus(Qt::OtherFocusReason);
    settle();
    const QString before = paragraph->toPlainText();
    QTest::keyClick(paragraph, Qt::Key_N, Qt::ControlModifier);
    window->view().refresh();
    settle();
    EXPECT_NE(find(QStringLiteral("note-form")), nullptr);
    EXPECT_EQ(paragraph->toPlainText(), before);
    window->workspace().forms().cancel_note_form();
    window->view().refresh();
    settle();

    QWidget* sidebar = find(QStringLiteral("sidebar"));
    QWidget* right = find(QStringLiteral("right-panel"));
    ASSERT_NE(sidebar, nullptr);
    ASSERT_NE(right, nullptr) << "the right panel beside the note";
    auto region_of = [&](QWidget* w) -> std::string {
        if (w == nullptr) return "nothing";
        if (sidebar->isAncestorOf(w)) return "sidebar";
        if (right->isAncestorOf(w)) return "right panel";
        if (qobject_cast<BlockTextEdit*>(w) != nullptr) return "note text";
        return "elsewhere: " + describe_widget(w).toStdString();
    };
    auto* search = find<QLineEdit>(QStringLiteral("search"));
    ASSERT_NE(search, nullptr);
    search->setFocus(Qt::OtherFocusReason);
    settle();
    struct Step {
        Qt::KeyboardModifiers mods;
        const char* lands;
    };
    const std::vector<Step> steps = {{Qt::NoModifier, "note text"},   {Qt::NoModifier, "right panel"},
                                     {Qt::NoModifier, "sidebar"},     {Qt::ShiftModifier, "right panel"},
                                     {Qt::ShiftModifier, "note text"}, {Qt::ShiftModifier, "sidebar"}};
    for (const Step& step : steps) {
        const std::string from = region_of(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, step.mods);
        settle();
        EXPECT_EQ(region_of(QApplication::focusWidget()), step.lands)
            << (step.mods == Qt::NoModifier ? "F6" : "Shift+F6") << " from " << from;
    }
    // With the settings page in front of the note: sidebar, page, sidebar.
    QTest::mouseClick(find<QPushButton>(to_qstring(translate("common.settings"))), Qt::LeftButton);
    settle();
    QWidget* page = nullptr;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->isVisible() && w->metaObject()->className() == QByteArray("dovu::ui::SettingsPageView")) page = w;
    auto* section = find<QPushButton>(QStringLiteral("settings.theme"));
    ASSERT_NE(section, nullptr);
    section->setFocus(Qt::OtherFocusReason);
    settle();
    QTest::keyClick(section, Qt::Key_F6);
    settle();
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(page != nullptr && focus != nullptr && page->isAncestorOf(focus))
        << "F6 from the sidebar went to " << describe_widget(focus).toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    settle();
    EXPECT_EQ(region_of(QApplication::focusWidget()), "sidebar");
}

TEST_F(AccessibilityFixture, TheColourToolbarIsAnnouncedAndNamed) {
    BlockTextEdit* edit = block_edit(3);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    const QPoint from = edit->cursorRect(QTextCursor(edit->document())).center();
    QTextCursor at4(edit->document());
    at4.setPosition(4);
    const QPoint to = edit->cursorRect(at4).center();
    events.clear();
    QTest::mousePress(edit->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(edit->viewport(), to);
    QTest::mouseRelease(edit->viewport(), Qt::LeftButton, {}, to);
    settle();
    QWidget* toolbar = find(QStringLiteral("selection-color-toolbar"));
    ASSERT_NE(toolbar, nullptr);
    EXPECT_TRUE(saw(QAccessible::PopupMenuStart, [&](QObject* o) { return o == toolbar; }));
    expect_named_tree("colour toolbar");
    // The kind button says whether its row of swatches is open.
    auto* text_colour = find<QPushButton>(to_qstring(translate("editor.text_color")));
    ASSERT_NE(text_colour, nullptr);
    EXPECT_TRUE(iface(text_colour)->state().collapsed);
    QTest::mouseClick(text_colour, Qt::LeftButton);
    settle();
    EXPECT_TRUE(iface(text_colour)->state().expanded);
    expect_named_tree("colour toolbar with swatches");
}

// ---- The sidebar's tabs, the settings page and the forms --------------------------------------------------

TEST_F(AccessibilityFixture, EveryTabSettingsSectionAndFormIsNamed) {
    for (const char* key : {"common.favorites", "common.tags", "ui.paths"}) {
        auto* tab = find<QPushButton>(to_qstring(translate(key)));
        ASSERT_NE(tab, nullptr) << key;
        QTest::mouseClick(tab, Qt::LeftButton);
        settle();
        tab = find<QPushButton>(to_qstring(translate(key)));
        ASSERT_NE(tab, nullptr) << key;
        EXPECT_EQ(iface(tab)->role(), QAccessible::PageTab);
        EXPECT_TRUE(iface(tab)->state().selected) << key;
        // Each tab lists the note (or its tag) in rows the tree reaches.
        const ListRow* row = nullptr;
        for (ListRow* r : window->findChildren<ListRow*>())
            if (r->isVisible() && window->findChild<QWidget*>(QStringLiteral("sidebar"))->isAncestorOf(r)) row = r;
        ASSERT_NE(row, nullptr) << key;
        EXPECT_TRUE(in_tree(const_cast<ListRow*>(row))) << key;
        expect_named_tree(std::string("tab ") + key);
    }

    // A search: the result rows, and the field's clear button.
    auto* search = find<QLineEdit>(QStringLiteral("search"));
    ASSERT_NE(search, nullptr);
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("plan"));
    settle();
    expect_named_tree("search results");
    search->clear();
    settle();

    auto* settings = find<QPushButton>(to_qstring(translate("common.settings")));
    ASSERT_NE(settings, nullptr);
    QTest::mouseClick(settings, Qt::LeftButton);
    settle();
    for (const char* section :
         {"settings.language", "settings.theme", "settings.editor_shortcuts", "settings.import_notes", "plugins.title"}) {
        auto* button = find<QPushButton>(QString::fromLatin1(section));
        ASSERT_NE(button, nullptr) << section;
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        EXPECT_TRUE(iface(button)->state().selected) << section;
        expect_named_tree(std::string("settings section ") + section);
    }
    // The current language is the checked one of the three choices.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("settings.language")), Qt::LeftButton);
    settle();
    auto* english = find<QPushButton>(QStringLiteral("english-language"));
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(iface(english)->role(), QAccessible::RadioButton);

    QTest::mouseClick(find<QPushButton>(to_qstring(translate("ui.paths"))), Qt::LeftButton);
    settle();

    // The forms: Open, then Rename with its emoji picker, then Link.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("new-note")), Qt::LeftButton);
    settle();
    ASSERT_NE(find(QStringLiteral("note-form")), nullptr);
    expect_named_tree("open form");
    QTest::mouseClick(find<QPushButton>(QStringLiteral("alias")), Qt::LeftButton);
    settle();
    auto* icon = find<QPushButton>(QStringLiteral("alias-icon"));
    ASSERT_NE(icon, nullptr);
    events.clear();
    QTest::mouseClick(icon, Qt::LeftButton);
    settle();
    QWidget* picker = find(QStringLiteral("emoji-picker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(saw(QAccessible::DialogStart, [&](QObject* o) { return o == picker; }));
    expect_named_tree("rename form with the emoji picker");
    QTest::mouseClick(find<QPushButton>(QStringLiteral("link")), Qt::LeftButton);
    settle();
    expect_named_tree("link form");

    // The sharing page and the notification inbox, where the window has them.
    for (const char* id : {"sharing", "open-inbox"}) {
        auto* button = find<QAbstractButton>(QString::fromLatin1(id));
        if (button == nullptr) continue;
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        expect_named_tree(std::string("after ") + id);
        close_popups();
    }
}

// A row's context menu opens as a popup window of its own, which Qt's
// application node does not list: the row offers "ShowMenu", and the open
// menu is the row's child, named after the row, its items pressable. Both
// the sidebar's note menu and the shared folder's menu.
TEST_F(AccessibilityFixture, ARowsContextMenuIsOpenedAndReachedFromTheRow) {
    // The joined share's folder is drawn by the same sidebar: a row with a
    // local copy, in a sidebar of its own.
    SidebarView shared;
    SidebarRow copy;
    copy.kind = SidebarRow::Kind::SharedTree;
    copy.note_id = platform::new_uuid_v4();
    copy.holds_note = true;
    copy.title = "Shared plan";
    copy.segments = std::vector<std::string>{"plan.md"};
    copy.location = (files.path() / "plan.md").string();
    shared.set_rows({copy}, "");
    shared.resize(264, 400);
    shared.show();
    settle();

    struct Case {
        const char* what;
        std::function<QWidget*()> row;
        QString name;
        QString item;  // an entry pressed through its interface
    };
    const auto row_named = [](QWidget* inside, const QString& name) -> QWidget* {
        for (ListRow* r : inside->findChildren<ListRow*>())
            if (r->isVisible() && r->accessibleName() == name) return r;
        return nullptr;
    };
    const Case cases[] = {
        {"note menu", [&] { return row_named(window.get(), QStringLiteral("plan.md")); }, QStringLiteral("plan.md"),
         to_qstring(translate("common.alias"))},
        {"shared folder menu", [&] { return row_named(&shared, QStringLiteral("Shared plan")); },
         QStringLiteral("Shared plan"), to_qstring(translate("common.open"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* row = c.row();
        ASSERT_NE(row, nullptr);
        QAccessibleActionInterface* actions = iface(row)->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()))
            << actions->actionNames().join(',').toStdString();
        const int own_children = iface(row)->childCount();
        events.clear();
        actions->doAction(QAccessibleActionInterface::showMenuAction());
        QMenu* menu = nullptr;
        ASSERT_TRUE(dovu::testing::process_until([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        })) << "no menu opened within 5 s of ShowMenu on the row";
        EXPECT_TRUE(saw(QAccessible::PopupMenuStart, [&](QObject* o) { return o == menu; }));
        EXPECT_TRUE(dovu::testing::reached_in_tree(iface(qApp), menu)) << "the open menu is not in the tree";
        EXPECT_EQ(iface(row)->childCount() > 0 ? iface(row)->child(iface(row)->childCount() - 1)->object() : nullptr,
                  menu);
        EXPECT_EQ(iface(menu)->text(QAccessible::Name), c.name);
        QAccessibleInterface* pressed = nullptr;
        for (int i = 0; i < iface(menu)->childCount(); ++i) {
            QAccessibleInterface* item = iface(menu)->child(i);
            if (item->role() != QAccessible::MenuItem) continue;
            EXPECT_TRUE(in_tree(item->object())) << item->text(QAccessible::Name).toStdString();
            if (item->text(QAccessible::Name) == c.item) pressed = item;
        }
        ASSERT_NE(pressed, nullptr) << c.item.toStdString();
        ASSERT_NE(pressed->actionInterface(), nullptr);
        QAction* action = qobject_cast<QAction*>(pressed->object());
        ASSERT_NE(action, nullptr);
        bool triggered = false;
        QObject::connect(action, &QAction::triggered, [&] { triggered = true; });
        if (c.item == to_qstring(translate("common.open"))) {
            // Opening would start the desktop's file opener: only offered.
            EXPECT_TRUE(pressed->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            close_popups();
        } else {
            pressed->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            EXPECT_TRUE(dovu::testing::process_until([&] { return triggered; }))
                << "pressing " << c.item.toStdString() << " did not trigger it within 5 s";
        }
        close_popups();
        settle();
        // Closed, it is not the row's child any more.
        EXPECT_EQ(iface(row)->childCount(), own_children);
    }
}

}  // namespace

// ---- The same under X11, switched on as a screen reader does ----------------------------------------------

// The tests above once more in a process of their own on the X11 platform of
// an Xvfb display, where Qt's AT-SPI bridge, not the test, switches
// accessibility on: an AT-SPI bus runs in a D-Bus session of its own and is
// told a screen reader wants it (what the desktop does when one starts).
TEST(AccessibilityEndToEnd, TheTreeTestsPassUnderX11WithTheAtSpiBridge) {
    const auto session = dovu::testing::find_atspi_session();
    const auto xvfb_run = dovu::testing::find_program("xvfb-run");
    if (!session || !xvfb_run || !dovu::testing::find_program("Xvfb"))
        GTEST_SKIP() << "needs dbus-run-session, gdbus, xvfb-run, Xvfb and the AT-SPI bus launcher";

    dovu::testing::TempFolder scratch;
    const fs::path output = scratch.path() / "output.txt";
    dovu::testing::ChildProcess::Options options;
    options.env["QT_QPA_PLATFORM"] = "xcb";
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["OUTPUT"] = output.string();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    dovu::testing::ChildProcess run(
        dovu::testing::in_atspi_session(*session, {*xvfb_run, "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp", self,
                                                   "--gtest_filter=AccessibilityFixture.*"}),
        options);
    const auto code = run.wait(std::chrono::seconds(180));
    std::ifstream in(output);
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(code.has_value()) << "still running\n" << report;
    // 90 and 91: this machine's D-Bus session gave no AT-SPI bus to switch on.
    if (*code == 90 || *code == 91) GTEST_SKIP() << "no AT-SPI bus could be started: " << run.read_stderr();
    EXPECT_EQ(*code, 0) << report << run.read_stderr();
    EXPECT_NE(report.find("[  PASSED  ]"), std::string::npos) << report;
    EXPECT_EQ(report.find("[  FAILED  ]"), std::string::npos) << report;
    EXPECT_EQ(report.find("Running 0 tests"), std::string::npos) << report;
}
