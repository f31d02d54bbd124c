// Posting comments on one note as a person does, quickly: 500 comments at 9
// a second, each typed into the real window's comment input (offscreen) and
// posted with Enter, the window's event loop running between them. Prints
// the process's CPU time for the first 50 posts and for the last 50 (and
// their ratio: a post must cost the same at the 500th as at the 5th), and
// how long after the last post every comment was in collaboration.sqlite3
// as another program reads it, and how long the window then takes to close.
//
//   bench_comment_posting [--comments N] [--per-second N]
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "sharing/collaboration/store.hpp"
#include "store/preferences.hpp"
#include "ui/app_state.hpp"
#include "ui/comments/comments_model.hpp"
#include "ui/main_window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dovu;
using Steady = std::chrono::steady_clock;

// CPU time of the whole process, all its threads together, so work handed to a background thread
// still counts while time spent waiting does not. Only the difference between two calls is used.
double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the event loop until `until`, as the window's does between keys.
void run_events_until(Steady::time_point until) {
    // Negative or zero once `until` has passed. The loop is then skipped and only the events
    // already waiting are handled, so a late caller goes on at once. The cast drops fractions of a
    // millisecond.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now());
    if (left.count() > 0) {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(left.count()), &loop, &QEventLoop::quit);
        loop.exec();
    }
    QCoreApplication::processEvents();
}

// sendEvent delivers straight to the widget and returns after its handlers have run, so the caller
// can look at the result of a key as soon as this returns.
void key(QWidget* to, int code, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QCoreApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QCoreApplication::sendEvent(to, &release);
}

// How many comments another program finds in the file.
int stored_comments(const fs::path& file) {
    sqlite3* db = nullptr;
    // Stays -1 when the file cannot be opened or the count cannot be read. The polling caller
    // takes that as too few comments and tries again.
    int n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // A lock held by the writing side is waited out for up to a second instead of failing the
        // read at once.
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM comments", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int(stmt, 0);
        // The statement has to be finalized before the close, which otherwise refuses with the
        // connection still in use. Finalizing a null statement does nothing.
        sqlite3_finalize(stmt);
    }
    // Reached after a failed open too, since SQLite usually hands back a connection even then.
    sqlite3_close(db);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform when constructed. A platform
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const bench::Options options(argc, argv, {"--comments", "--per-second"});
    const int comments = options.count("--comments", 500);
    const int per_second = std::max(1, options.count("--per-second", 9));
    constexpr int kCounted = 50;
    QApplication app(argc, argv);
    const bench::TempFolder folder;
    const fs::path data = folder.path() / "data";
    fs::create_directories(data);
    const fs::path note_path = folder.path() / "note.md";
    std::ofstream(note_path) << "";
    auto store = open_note_store(data);
    if (!store) return 1;
    auto created = create_note_for_path(*store, note_path.string());
    if (!created) return 1;
    std::vector<Block> blocks;
    for (int i = 0; i < 10; ++i)
        blocks.push_back(new_text_block(TextStyle::Kind::Paragraph, "paragraph " + std::to_string(i), {}, {}));
    if (!save_note_document(*store, created->id, Document{blocks})) return 1;
    auto launch = launch::claim_instance(data, std::nullopt);
    if (!launch || !launch->has_value()) return 1;
    // The store and the claimed instance are moved into the state, so the note has to be created
    // and saved before this.
    ui::StartupState state{default_preferences(), false, WindowSize{1060, 720}, std::move(*store),
                           std::move(**launch), data};
    std::unique_ptr<ui::MainWindow> window = ui::open_main_window(std::move(state), app);
    if (!window) return 1;
    window->show();
    ui::Workspace& workspace = window->workspace();
    workspace.selection().select_note(created->id, created->path);
    workspace.pages().comments().open_comment_composer(std::nullopt, std::nullopt);
    run_events_until(Steady::now() + std::chrono::milliseconds(500));
    auto* input = window->findChild<QPlainTextEdit*>(QStringLiteral("comment-input"));
    if (input == nullptr) {
        std::fprintf(stderr, "no comment input\n");
        return 1;
    }
    input->setFocus();
    std::printf("posting %d comments at %d a second on one note (load %s)\n", comments, per_second,
                bench::load_average().c_str());
    // Whole microseconds: at 9 a second, 111,111 between posts, which puts the 500th about 55.4 s
    // after the first.
    const auto every = std::chrono::microseconds(1'000'000 / per_second);
    // Read after the window is up and its first events are handled, so start-up is not charged to
    // the first posts.
    double first_cpu = 0, last_cpu = 0, cpu_at = cpu_seconds();
    const auto begin = Steady::now();
    int refused = 0;
    for (int i = 0; i < comments; ++i) {
        // Each post is due at a time counted from `begin`, not from the post before, so one slow
        // post does not delay the rest of the schedule.
        run_events_until(begin + i * every);
        // With 500 comments the readings fall at i = 50 and i = 450. With 100 both fall at i = 50,
        // so the first span must be taken before `cpu_at` moves.
        if (i == kCounted) first_cpu = cpu_seconds() - cpu_at;
        if (i == comments - kCounted) cpu_at = cpu_seconds();
        for (const QChar c : QString("comment %1").arg(i)) key(input, c == ' ' ? Qt::Key_Space : Qt::Key_A, c);
        key(input, Qt::Key_Return, QStringLiteral("\r"));
        // An accepted post empties the input while Enter is being handled, so text still there
        // counts as a refusal.
        if (!input->toPlainText().isEmpty()) ++refused;
    }
    QCoreApplication::processEvents();
    last_cpu = cpu_seconds() - cpu_at;
    const auto last = Steady::now();
    const fs::path file = data / std::string(sharing::kCollaborationFile);
    std::optional<double> stored_after;
    int stored = 0;
    // Polls with 20 ms of event loop between reads, so the window can go on with its own work
    // while the file is watched.
    while (Steady::now() - last < std::chrono::seconds(5)) {
        stored = stored_comments(file);
        if (stored >= comments) {
            stored_after = std::chrono::duration<double, std::milli>(Steady::now() - last).count();
            break;
        }
        run_events_until(Steady::now() + std::chrono::milliseconds(20));
    }
    // 0 when no time was measured for the first posts, which avoids a division by zero.
    const double ratio = first_cpu > 0 ? last_cpu / first_cpu : 0;
    std::printf("CPU for the first %d posts: %.3f s; for the last %d: %.3f s; ratio %.2f (goal: within 1.5)\n",
                kCounted, first_cpu, kCounted, last_cpu, ratio);
    if (stored_after)
        std::printf("all %d comments in %s %.0f ms after the last post (goal: within 5 s)\n", comments,
                    std::string(sharing::kCollaborationFile).c_str(), *stored_after);
    else
        std::printf("only %d of %d comments in %s 5 s after the last post (goal: all within 5 s)\n", stored, comments,
                    std::string(sharing::kCollaborationFile).c_str());
    if (refused > 0) std::printf("%d posts left text in the input\n", refused);
    std::printf("load average after: %s\n", bench::load_average().c_str());
    // Closing the window with the note's comments shown.
    const auto closing = Steady::now();
    // The measured time covers both the handling of the close and the destruction of the window,
    // while the application still exists.
    window->close();
    window.reset();
    const double closed_after = std::chrono::duration<double, std::milli>(Steady::now() - closing).count();
    std::printf("the window closed in %.0f ms (goal: within 2 s)\n", closed_after);
    // The whole chain of conditions is tested before the `?`: status 0 needs every goal met, and
    // one miss gives 1.
    return stored_after && ratio <= 1.5 && refused == 0 && closed_after <= 2000 ? 0 : 1;
}
