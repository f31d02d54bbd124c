#pragma once
// Shared pieces of the UI tests: one QApplication for the test program, a
// store in a fresh data folder, and a helper to run Qt's event loop until a
// condition holds.

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "launch/launch.hpp"
#include "platform/temp_folder.hpp"
#include "store/store.hpp"
#include "ui/paste.hpp"

namespace dovu::testing {

// The offscreen platform with one 1920 × 1080 screen, so sizes below that
// are not clamped by a small default screen.
inline void use_large_offscreen_screen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && std::string_view(platform) != "offscreen") return;
    static const std::string config = [] {
        // One file per test process: tests run side by side.
        std::string path = (std::filesystem::temp_directory_path() /
                            ("dovu-test-offscreen-" + std::to_string(::getpid()) + ".json"))
                               .string();
        static std::string to_remove;
        to_remove = path;
        std::atexit([] { std::remove(to_remove.c_str()); });
        std::ofstream(path) << R"({"screens":[{"name":"test","x":0,"y":0,"width":1920,"height":1080,)"
                            << R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
        return path;
    }();
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
}

inline QApplication& qt_app() {
    use_large_offscreen_screen();
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* made = new QApplication(argc, argv);
        // As the program's start-up does.
        ui::install_paste_rule(*made);
        return made;
    }();
    return *app;
}

// Processes events until `done` or the time is up; returns `done()`.
inline bool process_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    QElapsedTimer timer;
    timer.start();
    // The loop sleeps until an event comes; the tick wakes it to look again
    // at conditions that another thread sets without posting an event.
    QTimer tick;
    tick.start(2);
    while (!done()) {
        if (timer.elapsed() > limit.count()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Whether a walk of the accessibility tree from `at` reaches `object` (a
// popup is listed only where the window puts it, not by Qt's application
// node).
inline bool reached_in_tree(QAccessibleInterface* at, const QObject* object, int depth = 0) {
    if (at == nullptr || !at->isValid() || depth > 60) return false;
    if (at->object() == object) return true;
    for (int i = 0; i < at->childCount(); ++i)
        if (reached_in_tree(at->child(i), object, depth + 1)) return true;
    return false;
}

// Runs the events that a key press or a render left queued.
inline void settle_events() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Real key events into whatever has the focus: one per character, or one key.
inline void type_into_focus(const QString& text) {
    for (QChar c : text) QTest::keyClicks(QApplication::focusWidget(), QString(c));
    settle_events();
}
inline void key_into_focus(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    settle_events();
}

// A data folder with an opened store and the claimed instance.
struct DataFolder {
    TempFolder dir;
    std::filesystem::path data() const { return dir.path() / "data"; }

    Store open_store() {
        auto store = open_note_store(data_ready());
        if (!store) throw std::runtime_error(store.error().one_line());
        return std::move(*store);
    }
    launch::LaunchState claim() {
        auto claimed = launch::claim_instance(data(), std::nullopt);
        if (!claimed || !claimed->has_value()) throw std::runtime_error("could not claim the test data folder");
        return std::move(**claimed);
    }
    std::filesystem::path data_ready() {
        std::filesystem::create_directories(data());
        return data();
    }
};

}  // namespace dovu::testing
