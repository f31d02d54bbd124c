// The real dovu window as the window benchmark drives it: the program's own
// start (store, settings, language, `open_main_window`) on the data folder
// that DOVU_DATA_DIR names, with a line channel beside it that only answers
// where controls stand and puts the caret into a block. Keys and clicks come
// from the X server.

#include <QApplication>
#include <QTextEdit>
#include <QTimer>

#include <iostream>
#include <sstream>

#include "control.hpp"
#include "i18n/i18n.hpp"
#include "launch/launch.hpp"
#include "store/preferences.hpp"
#include "store/store.hpp"
#include "ui/app_state.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/main_window.hpp"
#include "ui/window_size.hpp"

using namespace dovu;

// Loads the store, settings, preferences and window size before Qt starts, hands them to the
// window as one startup state, then answers text commands from inside Qt's event loop. Any failure
// on the way returns 1 before "ready" is said. The command handler reads the live window, its
// workspace and its editor, so nothing it reports is cached between commands.
int main(int argc, char** argv) {
    ui::install_widget_locale_hook();
    set_ui_language(system_language());
    auto data_dir = launch::resolve_data_dir();
    if (!data_dir) return 1;
    auto claimed = launch::claim_instance(*data_dir, std::nullopt);
    // Two layers are checked: the call itself can fail, or succeed without yielding a claim.
    // Either way the start ends here.
    if (!claimed || !claimed->has_value()) return 1;
    auto store = open_note_store(*data_dir);
    if (!store) return 1;
    auto appearance = get_setting(*store, kAppearanceKey);
    auto preferences = load_preferences(*store);
    auto window_size = ui::load_window_size(*store);
    if (!appearance || !preferences || !window_size) return 1;
    // A stored language replaces the system's; this has to be read before the preferences are
    // moved into the startup state.
    if (preferences->language) set_ui_language(*preferences->language);

    // QApplication keeps references to these, so they must live as long as it does. Only the
    // program name is passed on.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    (void)argc;
    QApplication app(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("dovu"));
    ui::load_widget_translations();
    ui::StartupState state{std::move(*preferences),        appearance_is_dark(*appearance), *window_size,
                           std::move(*store),               std::move(**claimed),            *data_dir};
    auto window = ui::open_main_window(std::move(state), app);
    if (!window) return 1;
    window->move(0, 0);

    // Captures the window by reference; being declared after it, the channel is destroyed first.
    bench::ControlChannel control([&](const std::string& line) -> std::string {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "window") return std::to_string(window->winId());
        if (command == "where") {
            std::string name;
            // Takes the rest of the line, so a name may contain spaces.
            std::getline(in >> std::ws, name);
            return bench::where(window.get(), QString::fromStdString(name));
        }
        editor::Editor* editor = window->workspace().selection().editor();
        if (command == "caret") {
            // Numbers left out stay 0: "caret 3" means block 3, offset 0.
            std::size_t index = 0, offset = 0;
            in >> index >> offset;
            if (editor == nullptr || index >= editor->blocks().size()) return "none";
            editor->place_caret(index, offset);
            window->view().editor_view().render_now();
            return qobject_cast<QTextEdit*>(QApplication::focusWidget()) ? "ok" : "none";
        }
        if (command == "saved") {
            // The selected note's block as stored, and as the editor holds it.
            std::size_t index = 0;
            in >> index;
            const auto& id = window->workspace().selection().selected_note_id();
            if (editor == nullptr || !id || index >= editor->blocks().size()) return "none";
            for (const Note& note : window->workspace().store().notes()) {
                // The stored document may have fewer blocks than the editor, so the index is
                // checked again; a miss ends in "none".
                if (note.id != *id || index >= note.document.blocks.size()) continue;
                const TextBlock* stored = note.document.blocks[index].as_text();
                const TextBlock* shown = editor->blocks()[index].block.as_text();
                if (stored == nullptr || shown == nullptr) return "none";
                return stored->text == shown->text ? "same " + std::to_string(stored->text.size()) : "differs";
            }
            return "none";
        }
        return "unknown";
    });
    // Fires only once the event loop runs.
    QTimer::singleShot(0, &app, [&] { bench::ControlChannel::say("ready"); });
    return app.exec();
}
