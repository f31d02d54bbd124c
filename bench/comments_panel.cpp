// The comments panel of a note with 2,000 comments in 200 threads (a top
// comment on a line and 9 replies each), in the real window offscreen: from
// selecting the note until the window with the panel is drawn, beside
// building the same thread list headless (the comments read from the same
// local store and put in thread order). The two take turns over the rounds;
// the medians and their ratio are reported, with the load average.
#include <QApplication>
#include <QEvent>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "sharing/host_local.hpp"
#include "store/preferences.hpp"
#include "ui/app_state.hpp"
#include "ui/comments/comments_model.hpp"
#include "ui/main_window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dovu;

constexpr int kThreads = 200;
constexpr int kRepliesPerThread = 9;
constexpr int kRounds = 15;

struct Sample {
    bench::TempFolder folder;
    std::unique_ptr<ui::MainWindow> window;
    Uuid commented;
    Uuid other;
    fs::path commented_path;
    fs::path other_path;

    Sample() {
        const fs::path data = folder.path() / "data";
        fs::create_directories(data);
        auto store = open_note_store(data);
        if (!store) std::exit(1);
        std::vector<Block> blocks;
        for (int i = 0; i < 10; ++i)
            blocks.push_back(new_text_block(TextStyle::Kind::Paragraph, "paragraph " + std::to_string(i), {}, {}));
        commented_path = folder.path() / "commented.md";
        other_path = folder.path() / "other.md";
        std::ofstream(commented_path) << "";
        std::ofstream(other_path) << "";
        auto a = create_note_for_path(*store, commented_path.string());
        auto b = create_note_for_path(*store, other_path.string());
        if (!a || !b || !save_note_document(*store, a->id, Document{blocks})) std::exit(1);
        commented = a->id;
        other = b->id;
        commented_path = a->path;
        other_path = b->path;
        auto launch = launch::claim_instance(data, std::nullopt);
        if (!launch || !launch->has_value()) std::exit(1);
        ui::StartupState state{default_preferences(), false, WindowSize{1060, 720}, std::move(*store),
                               std::move(**launch), data};
        window = ui::open_main_window(std::move(state), *qApp);
        if (!window) std::exit(1);
        settle();
        // The comments, through the store's own operation.
        auto& local = *workspace().pages().local_comments();
        const Note note = *note_by_id(workspace().store(), commented);
        for (int t = 0; t < kThreads; ++t) {
            const std::pair<std::uint64_t, std::uint64_t> line{static_cast<std::uint64_t>(t % 10), 0};
            auto top = sharing::add_local_comment(local, note, line, std::nullopt,
                                                  "thread " + std::to_string(t) + " about #plan for @host");
            if (!top) std::exit(1);
            Uuid parent = top->id;
            for (int r = 0; r < kRepliesPerThread; ++r) {
                auto reply = sharing::add_local_comment(local, note, line, parent,
                                                        "reply " + std::to_string(r) + " in thread " + std::to_string(t));
                if (!reply) std::exit(1);
                // Every other reply answers the one before it.
                if (r % 2 == 0) parent = reply->id;
            }
        }
    }
    ui::Workspace& workspace() { return window->workspace(); }
    // What the event loop does between two user actions, widgets given up
    // with deleteLater among it (no event loop runs here to delete them).
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Selecting the note and opening its comments until the window is drawn.
    double panel() {
        workspace().selection().select_note(other, other_path);
        settle();
        return bench::time_ms([&] {
            workspace().selection().select_note(commented, commented_path);
            workspace().pages().comments().open_comment_composer(std::nullopt, std::nullopt);
            QCoreApplication::processEvents();
            window->repaint();
        });
    }
    // The same comments read from the same store and put in thread order.
    double headless(std::size_t& rows) {
        settle();
        return bench::time_ms([&] {
            const Note* note = note_by_id(workspace().store(), commented);
            ui::CommentJobOutcome loaded =
                ui::run_local_comment_job(*workspace().pages().local_comments(), *note, {ui::CommentJob::Load{}});
            const auto& comments = std::get<ui::CommentJobOutcome::Loaded>(loaded.value).comments;
            rows = ui::build_thread_list(comments, std::nullopt).size();
        });
    }
};

// Made at the first use, gone before the application.
std::unique_ptr<Sample> the_sample;
Sample& sample() {
    if (!the_sample) the_sample = std::make_unique<Sample>();
    return *the_sample;
}

void BM_CommentsPanelOf2000Comments(benchmark::State& state) {
    Sample& s = sample();
    std::vector<double> panel, headless;
    std::size_t rows = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            bench::in_turns(static_cast<std::size_t>(round), [&] { panel.push_back(s.panel()); },
                            [&] { headless.push_back(s.headless(rows)); });
        }
    }
    if (rows != static_cast<std::size_t>(kThreads * (1 + kRepliesPerThread))) state.SkipWithError("rows missing");
    const auto shown = s.workspace().pages().comments().composer();
    if (!s.workspace().pages().comments().panel_shown() || !shown || shown->shown_comments.size() != rows)
        state.SkipWithError("the panel shows another list");
    bench::count_medians(state, "panel_ms", panel, "headless_ms", headless, "ratio");
    state.SetLabel("load " + bench::load_average());
    std::printf("comments panel, 2,000 comments in 200 threads: panel %.2f ms, headless %.2f ms, ratio %.2f "
                "(medians of %d interleaved rounds; load %s)\n",
                bench::median(panel), bench::median(headless), bench::median(panel) / bench::median(headless),
                kRounds, bench::load_average().c_str());
}
BENCHMARK(BM_CommentsPanelOf2000Comments)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int status = bench::run_benchmarks(argc, argv);
    the_sample.reset();
    return status;
}
