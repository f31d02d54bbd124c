// The desktop program dovu: start-up in its fixed order, then the window.
//
//   dovu [path]
//
// Fatal start-up errors are printed as "Error: " and the error's report and
// end the process with exit code 1. A second start on the same data folder
// hands its path to the running instance and ends with exit code 0.

#include <QApplication>
#include <QFontDatabase>
#include <QSocketNotifier>
#include <QString>
#include <fontconfig/fontconfig.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "i18n/i18n.hpp"
#include "jobs/parallel.hpp"
#include "launch/launch.hpp"
#include "platform/end_signals.hpp"
#include "platform/memory.hpp"
#include "records/settings_values.hpp"
#include "store/preferences.hpp"
#include "store/store.hpp"
#include "ui/app_state.hpp"
#include "ui/main_window.hpp"
#include "ui/paste.hpp"
#include "ui/window_size.hpp"

namespace {

using namespace dovu;

// While the application is being made, Qt's messages are held back and a
// fatal message (no window system could be reached, no platform plugin
// could be loaded) is reported as a window that could not be opened: one
// line on standard error and exit code 0, instead of Qt aborting the process.
struct HeldQtMessage {
    QtMsgType type;
    std::string line;
};
std::vector<HeldQtMessage> g_held_qt_messages;
std::mutex g_held_qt_messages_mutex;  // Qt may report from its own threads
QtMessageHandler g_default_qt_handler = nullptr;

std::vector<std::string> non_empty_lines(const QString& text) {
    std::vector<std::string> lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.push_back(trimmed.toStdString());
    }
    return lines;
}

// The display Qt was asked to use: the platform named in QT_QPA_PLATFORM,
// else the Wayland or X display.
std::string display_in_use() {
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "?";
}

void report_store_failure_first();

void hold_qt_messages_while_starting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::unique_lock lock(g_held_qt_messages_mutex);
    if (type == QtFatalMsg) {
        // What the program knows (the display it was given) leads; Qt's own
        // lines, with its advice, follow as the detail.
        std::vector<std::string> causes;
        for (const HeldQtMessage& held : g_held_qt_messages) causes.push_back(held.line);
        for (std::string& line : non_empty_lines(text)) causes.push_back(std::move(line));
        const Error failure(translate_with("main.could_not_connect_to_the_display", {{"0", display_in_use()}}),
                            std::move(causes));
        lock.unlock();
        report_store_failure_first();
        std::cerr << translate_with("main.could_not_open_the_dovu_window", {{"error", failure.one_line()}}) << '\n';
        std::cerr.flush();
        // Nothing is left to save at this point; the lock goes with the process.
        std::_Exit(0);
    }
    if (type == QtInfoMsg || type == QtWarningMsg || type == QtCriticalMsg) {
        for (std::string& line : non_empty_lines(text)) g_held_qt_messages.push_back({type, std::move(line)});
        return;
    }
    lock.unlock();
    if (g_default_qt_handler) g_default_qt_handler(type, context, text);
}

// Puts Qt's own handler back and passes the held messages on to it.
void release_qt_messages() {
    qInstallMessageHandler(g_default_qt_handler);
    std::lock_guard lock(g_held_qt_messages_mutex);
    for (const HeldQtMessage& held : g_held_qt_messages)
        if (g_default_qt_handler)
            g_default_qt_handler(held.type, QMessageLogContext(), QString::fromStdString(held.line));
    g_held_qt_messages.clear();
}

// What start-up reads from the note store (steps 5 to 9 but the language).
struct StoredState {
    Store store;
    bool dark = false;
    Preferences preferences;
    WindowSize window_size;
};

Result<StoredState> read_stored_state(const std::filesystem::path& data_dir) {
    // 5. The note store, with every note read and checked.
    auto store = open_note_store(data_dir);
    DOVU_TRY(store);
    // 6. The theme mode.
    auto appearance = get_setting(*store, kAppearanceKey);
    DOVU_TRY(appearance);
    const bool dark = appearance_is_dark(*appearance);
    // 7. The preferences.
    auto preferences = load_preferences(*store);
    DOVU_TRY(preferences);
    // 9. The saved window size.
    auto window_size = ui::load_window_size(*store);
    DOVU_TRY(window_size);
    return StoredState{std::move(*store), dark, std::move(*preferences), *window_size};
}

// The store is read on a thread of its own while Qt starts on the main
// thread: the two are independent until the window is built. Whoever needs
// the outcome first takes it, the start-up or a fatal message of Qt (which
// may come from a thread of Qt's); when no thread could be started, that
// first one reads the store itself.
class StoredStateAhead {
public:
    explicit StoredStateAhead(std::function<Result<StoredState>()> read) : reading_(std::move(read)) {}
    Result<StoredState>& get() {
        std::lock_guard lock(mutex_);
        if (!read_) read_.emplace(reading_.take());
        return *read_;
    }

private:
    std::mutex mutex_;
    jobs::Ahead<Result<StoredState>> reading_;
    std::optional<Result<StoredState>> read_;
};
StoredStateAhead* g_stored_state = nullptr;

// A store failure is fatal whatever Qt does meanwhile: printed as at any
// other step, exit code 1, no window.
[[noreturn]] void exit_with_fatal_error(const Error& error) {
    std::cerr << "Error: " << error.report() << '\n';
    std::cerr.flush();
    std::_Exit(1);
}

// Waits for the store when Qt could not start: its failure comes first.
void report_store_failure_first() {
    if (g_stored_state == nullptr) return;
    Result<StoredState>& stored = g_stored_state->get();
    if (!stored) exit_with_fatal_error(stored.error());
}

Status run(int argc, char** argv) {
    // 1. The system language, for everything translated from here on; the
    //    widget kit's own texts follow it.
    ui::install_widget_locale_hook();
    set_ui_language(system_language());

    // 2. The command line: at most one path. Nothing is touched before this.
    if (argc > 2) return fail(std::string(translate("startup.usage")));
    std::optional<std::string> path;
    if (argc == 2) path = std::string(argv[1]);

    // 3. The data folder.
    auto data_dir = launch::resolve_data_dir();
    DOVU_TRY(data_dir);

    // 4. The single instance: hand the path over when another one runs.
    auto claimed = launch::claim_instance(*data_dir, path);
    DOVU_TRY(claimed);
    if (!claimed->has_value()) return {};
    launch::LaunchState launch_state = std::move(**claimed);

    // From here on this process is the running instance: SIGTERM, SIGINT and
    // SIGHUP end it as closing its window does (the note saved, hosting
    // stopped, the store closed with its log copied back, the lock freed)
    // once the window stands; one that comes earlier ends it then. Without
    // the pipe the signals keep their default action.
    const auto end_signals = platform::catch_end_signals();

    // The system's font configuration is read meanwhile on a thread of its
    // own: the window's first text needs it, and reading it depends on
    // neither the store nor Qt (which later finds it read). Without a thread
    // it is read where it is taken.
    jobs::Ahead<void> fonts([] { FcInit(); });

    // 5 to 9 (but 8) on a thread of their own. On failure the lock is
    // released as the launch state goes out of scope. Loading builds every
    // note's document at once: meanwhile the heaps grow in large steps.
    std::optional<platform::BulkAllocationScope> bulk_load;
    bulk_load.emplace();
    StoredStateAhead stored([&] { return read_stored_state(*data_dir); });
    g_stored_state = &stored;
    struct Forget {
        ~Forget() { g_stored_state = nullptr; }
    } forget_stored_state;
    auto wait_for_store = [&]() -> Status {
        Result<StoredState>& result = stored.get();
        DOVU_TRY(result);
        return {};
    };

    // 10. The application. Qt sees only the program name, so a path given on
    //     the command line is never taken for one of its options. Without any
    //     display Qt would abort the process; that is reported as a window
    //     that could not be opened instead (after a store failure, which
    //     comes first).
    if (auto missing = ui::missing_display_reason()) {
        DOVU_TRY(wait_for_store());
        std::cerr << translate_with("main.could_not_open_the_dovu_window", {{"error", *missing}}) << '\n';
        return {};
    }
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    g_default_qt_handler = qInstallMessageHandler(&hold_qt_messages_while_starting);
    QApplication app(qt_argc, qt_argv);
    // Qt's font database (every installed font registered) is filled on a
    // thread meanwhile; its functions are thread-safe, and the window's first
    // text finds it filled or waits for it.
    // Without a thread nothing is lost: Qt fills the database itself when
    // the first text asks, as it would have without this.
    jobs::Ahead<void> font_database([] { (void)QFontDatabase::families(); });
    // Qt's messages stay held on a store failure: as if Qt had never started,
    // only the error is printed.
    DOVU_TRY(wait_for_store());
    release_qt_messages();
    StoredState state_read = std::move(*stored.get());

    // 8. A chosen language replaces the system language.
    if (state_read.preferences.language) set_ui_language(*state_read.preferences.language);

    fonts.take();
    QApplication::setApplicationName(QStringLiteral("dovu"));
    ui::load_widget_translations();
    // Every single-line field holds one line, whatever is pasted into it.
    ui::install_paste_rule(app);
    ui::StartupState state{std::move(state_read.preferences), state_read.dark,         state_read.window_size,
                           std::move(state_read.store),       std::move(launch_state), *data_dir};
    // The first window holds a row for every listed note: its memory too is
    // taken in large steps, from huge pages where there are any.
    platform::prefer_huge_pages_for_thread_heap();
    auto window = ui::open_main_window(std::move(state), app);
    bulk_load.reset();
    std::optional<QSocketNotifier> end_notifier;
    if (end_signals) {
        end_notifier.emplace(*end_signals, QSocketNotifier::Read);
        QObject::connect(&*end_notifier, &QSocketNotifier::activated, &app, [&] {
            if (!platform::take_end_signals(*end_signals)) return;
            if (window) window->end_as_if_closed();
            else QCoreApplication::quit();
        });
    }
    app.exec();
    // The window is taken apart in order (the store closed, the lock freed)
    // without freeing every note piece by piece.
    if (window) window->workspace().keep_notes_at_exit();
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a pipe whose reader is gone (a plug-in host that ended
    // early) fails with EPIPE instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    auto result = run(argc, argv);
    if (!result) {
        std::cerr << "Error: " << result.error().report() << '\n';
        return 1;
    }
    return 0;
}
