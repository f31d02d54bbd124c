/*
 * Drives the settings page through its real widgets and checks what they show as well as what
 * reaches the store. One window holds the section buttons and the page view, both over the same
 * SettingsPage. A click goes from a button to the page, and the page's hooks then refresh or
 * retranslate both widgets. Widgets are looked up by object name, so those names must stay as they
 * are even when the visible texts are translated.
 */
#include "ui/views/settings_page_view.hpp"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "i18n/i18n.hpp"
#include "store/preferences.hpp"
#include "ui/app_state.hpp"
#include "ui/background.hpp"
#include "ui/text.hpp"
#include "ui_fixture.hpp"
#include "support/settle_jobs.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

// The window owns the view and the section buttons through Qt's parent relation, so the fixture
// keeps plain pointers to them and must not delete them.
struct PageView : ::testing::Test {
    // Before any widget member: ctest runs each test in a process of its own.
    QApplication& app = dovu::testing::qt_app();
    dovu::testing::DataFolder folder;
    Store store = folder.open_store();
    QWidget window;
    // Held by pointer so that TearDown can end the jobs before the window goes.
    std::unique_ptr<jobs::BackgroundJobs> jobs = std::make_unique<jobs::BackgroundJobs>(1);
    std::unique_ptr<SettingsPage> page;
    SettingsPageView* view = nullptr;
    SettingsSectionButtons* sections = nullptr;
    std::vector<std::string> errors;
    int retranslations = 0;

    void SetUp() override {
        dovu::testing::qt_app();
        install_widget_locale_hook();
        set_app_preferences(default_preferences());
        set_ui_language(Language::English);
        // Job results are applied on the window, which therefore has to outlive the jobs.
        apply_results_on(&window, *jobs);
        SettingsPage::Hooks hooks;
        hooks.changed = [this] {
            // The page is made before the two widgets, so this hook has to cope with either being
            // null.
            if (view) view->refresh();
            if (sections) sections->refresh();
        };
        // There is no null check here, so a language change has to wait until SetUp has made both
        // widgets.
        hooks.retranslate = [this] { ++retranslations; view->retranslate(); sections->refresh(); };
        // A fixed answer keeps the tests independent of the language of the machine they run on.
        hooks.system_language = [] { return Language::English; };
        page = std::make_unique<SettingsPage>(store, *jobs, false, std::move(hooks));
        auto* row = new QHBoxLayout(&window);
        sections = new SettingsSectionButtons(*page, &window);
        view = new SettingsPageView(*page, [this](const Error& e) { errors.push_back(e.one_line()); }, &window);
        row->addWidget(sections);
        row->addWidget(view, 1);
        window.resize(900, 600);
        window.show();
    }
    void TearDown() override {
        EXPECT_TRUE(dovu::testing::jobs_idle(*jobs));
        // Ends the jobs while the window, on which their results are applied, is still there.
        jobs.reset();
        set_app_preferences(default_preferences());
        set_ui_language(Language::English);
    }
    // Searches the whole window at any depth. A missing widget is reported as a failure, but null
    // is still returned, and callers that dereference it directly would crash.
    template <class T>
    T* child(const char* name) {
        T* found = window.findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void click(const char* name) {
        if (auto* b = child<QPushButton>(name)) QTest::mouseClick(b, Qt::LeftButton);
    }
    QString text_of(const char* name) { return child<QPushButton>(name)->text(); }
};

// A section button's object name is its section key, and the view takes the key of the section
// shown as its own name. The checks on isVisible show that the section's content is on screen, not
// merely created.
TEST_F(PageView, SectionButtonsSwitchThePage) {
    EXPECT_EQ(view->objectName(), "settings.language");
    EXPECT_TRUE(child<QPushButton>("settings.language")->isChecked());
    EXPECT_EQ(text_of("settings.import_notes"), "Import notes");
    click("settings.import_notes");
    EXPECT_EQ(page->section(), SettingsSection::ImportNotes);
    EXPECT_EQ(view->objectName(), "settings.import_notes");
    EXPECT_TRUE(child<QPushButton>("settings.import_notes")->isChecked());
    EXPECT_FALSE(child<QPushButton>("settings.language")->isChecked());
    EXPECT_EQ(child<QLabel>("settings-title")->text(), "Import notes");
    EXPECT_TRUE(child<QPushButton>("import-obsidian")->isVisible());
    click("plugins.title");
    EXPECT_TRUE(child<QPushButton>("install-plugin-zip")->isVisible());
}

TEST_F(PageView, ChoosingKoreanTranslatesEveryTextAtOnce) {
    // Nothing is stored yet, so the choice that follows the system is the checked one.
    EXPECT_TRUE(child<QPushButton>("system-language")->isChecked());
    click("korean-language");
    EXPECT_EQ(retranslations, 1);
    EXPECT_TRUE(child<QPushButton>("korean-language")->isChecked());
    EXPECT_FALSE(child<QPushButton>("system-language")->isChecked());
    // Asks for the Korean text by language, so the expected value does not depend on the UI
    // language the click is meant to change.
    const auto ko = [](std::string_view key) { return to_qstring(translate_in(Language::Korean, key)); };
    EXPECT_EQ(text_of("settings.import_notes"), ko("settings.import_notes"));
    // The import and theme buttons belong to sections not shown now. Their widgets exist all the
    // same and have to be translated too.
    EXPECT_EQ(text_of("import-obsidian"), ko("settings.import_obsidian"));
    EXPECT_EQ(text_of("save-theme"), ko("settings.save_theme"));
    EXPECT_EQ(child<QLabel>("settings-title")->text(), ko("settings.language"));
    EXPECT_EQ(view->text_shortcut_input().placeholderText(), ko("settings.text_shortcut_placeholder"));
    EXPECT_EQ(view->background_shortcut_input().placeholderText(), ko("settings.background_shortcut_placeholder"));
    auto stored = load_preferences(store);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->language, Language::Korean);

    // Qt's own dialogs made from now on speak Korean too.
    EXPECT_EQ(widget_locale(), "ko");
    click("english-language");
    EXPECT_EQ(text_of("import-obsidian"), "Import Obsidian");
}

TEST_F(PageView, ShortcutsAreSavedFromTheInputs) {
    click("settings.editor_shortcuts");
    QLineEdit& text = view->text_shortcut_input();
    QLineEdit& background = view->background_shortcut_input();
    EXPECT_EQ(text.text(), "secondary-alt-f");
    // Typed keys are added to what the input holds, so the default has to go first.
    text.clear();
    QTest::keyClicks(&text, "  Secondary-Alt-G ");
    click("save-shortcuts");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(load_preferences(store)->foreground_shortcut, "secondary-alt-g");
    EXPECT_EQ(text.text(), "  Secondary-Alt-G ");  // the input keeps what was typed

    background.clear();
    // Equal to the text shortcut once both are trimmed and lower-cased, so the save is refused and
    // the stored background shortcut stays at its default.
    QTest::keyClicks(&background, "SECONDARY-alt-g");
    click("save-shortcuts");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], translate("settings.choose_different_shortcuts_for_text_and_background_colors"));
    EXPECT_EQ(load_preferences(store)->background_shortcut, "secondary-alt-b");
}

TEST_F(PageView, TheAppearanceButtonsRefillThePickers) {
    click("settings.theme");
    EXPECT_TRUE(child<QPushButton>("white")->isChecked());
    click("black");
    EXPECT_TRUE(child<QPushButton>("black")->isChecked());
    EXPECT_FALSE(child<QPushButton>("white")->isChecked());
    // The picker's button gives its colour as a tooltip, which makes the refill for the other mode
    // visible to the test.
    EXPECT_EQ(child<QPushButton>("settings.editor_background")->toolTip(), "#151e2a");
    auto appearance = get_setting(store, "appearance");
    ASSERT_TRUE(appearance && *appearance);
    EXPECT_EQ(**appearance, "black");
    click("white");
    EXPECT_EQ(child<QPushButton>("settings.editor_background")->toolTip(), "#f1f3fa");
}

TEST_F(PageView, ImportButtonOpensOnePickerAndCancelClearsTheStatus) {
    click("settings.import_notes");
    click("import-obsidian");
    QFileDialog* picker = view->folder_picker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), "Choose an Obsidian vault folder");
    EXPECT_EQ(picker->fileMode(), QFileDialog::Directory);
    // While the picker is open a second import is blocked twice: the button is disabled, and the
    // page itself refuses to begin.
    EXPECT_FALSE(child<QPushButton>("import-obsidian")->isEnabled());
    EXPECT_EQ(child<QLabel>("import-status")->text(), "Importing Obsidian notes…");
    EXPECT_FALSE(page->begin_import());
    picker->reject();
    // Lets the events posted by the closing dialog run before the view is asked for its picker
    // again.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->folder_picker(), nullptr);
    EXPECT_EQ(page->import_status().state, ObsidianImport::State::Idle);
    EXPECT_FALSE(child<QLabel>("import-status")->isVisible());
    EXPECT_TRUE(child<QPushButton>("import-obsidian")->isEnabled());
}

}  // namespace

// The language row in Korean, drawn with the CJK font: its three choices
// stand in one line at one height, as tall as in English, each text clear
// of its button's edges by the same room an English one has; the card is
// no taller than its row and its help text.
TEST_F(PageView, TheKoreanLanguageRowIsEvenAndItsTextsClearTheirEdges) {
    const char* ids[] = {"system-language", "korean-language", "english-language"};
    // Returns the height the three buttons share, or -1 if one is missing. The first button sets
    // the height and top that the others are compared with.
    const auto measure = [&](const char* scene) -> int {
        SCOPED_TRACE(scene);
        // Runs the event loop briefly, so that a pending layout is done before anything is
        // measured.
        QTest::qWait(1);
        int height = -1;
        int top = -1;
        for (const char* id : ids) {
            auto* b = child<QPushButton>(id);
            if (b == nullptr) return -1;
            if (height < 0) height = b->height();
            if (top < 0) top = b->y();
            EXPECT_EQ(b->height(), height) << id << " " << b->text().toStdString();
            EXPECT_EQ(b->y(), top) << id;
            // The text's own width, with the room Qt's style keeps on each side.
            const int text = b->fontMetrics().horizontalAdvance(b->text());
            // The 16 px are for both sides together: a text 50 px wide needs a button of at least
            // 66.
            EXPECT_GE(b->width() - text, 16) << id << " " << b->text().toStdString() << " " << b->width() << " vs " << text;
        }
        return height;
    };
    const int english = measure("English");
    click("korean-language");
    QCoreApplication::processEvents();
    const int korean = measure("Korean");
    EXPECT_EQ(korean, english);
    click("english-language");
}

// The Language card holds its row of choices and its help text with the
// card's spacing between them and no empty band (the row's own margins
// left about 18 px under the buttons), in both languages.
TEST_F(PageView, TheLanguageCardHasNoEmptyBand) {
    for (Language language : {Language::English, Language::Korean}) {
        SCOPED_TRACE(language == Language::Korean ? "Korean" : "English");
        click(language == Language::Korean ? "korean-language" : "english-language");
        QCoreApplication::processEvents();
        auto* choice = child<QPushButton>("system-language");
        ASSERT_NE(choice, nullptr);
        // The card is reached from a button through its parents, button to row to card. The object
        // name checked below guards against a changed nesting.
        QWidget* row = choice->parentWidget();
        QWidget* card = row->parentWidget();
        ASSERT_EQ(card->objectName(), QStringLiteral("settings-card"));
        const int spacing = card->layout()->spacing();
        // The button's geometry is relative to the row. Moving it by the row's position gives card
        // coordinates, the same as those of the help label.
        const QRect buttons = choice->geometry().translated(row->pos());
        QLabel* help = nullptr;
        // Hidden labels are passed over; if several were visible, the last one found would be
        // measured.
        for (QLabel* label : card->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (label->isVisible()) help = label;
        ASSERT_NE(help, nullptr);
        // QRect::bottom() is the last row of pixels inside, hence the extra 1. With buttons from
        // 10 to 39 and the help text at 48, the gap is 48 - 39 - 1 = 8.
        EXPECT_LE(help->y() - buttons.bottom() - 1, spacing + 1) << "the band under the choices";
        EXPECT_LE(buttons.top() - card->layout()->contentsMargins().top(), 1) << "the band above them";
    }
    click("english-language");
}
