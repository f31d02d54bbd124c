// A live theme switch with 10,000 notes of about 2 KB of document JSON in
// the real window offscreen: from a click on the sidebar's theme switch
// until the event loop has nothing left of it and the whole window is drawn
// in the other theme (checked on its pixels), beside a plain Qt tree view of
// the same 10,000 paths in their 100 folders (in a window of the same size,
// every folder open) given the other palette and drawn whole. The two take turns over the rounds; the medians,
// their ratio against the goal (2) and the events the switch delivered are
// reported, with the load average.
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QStandardItemModel>
#include <QTreeView>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "sample_notes.hpp"
#include "store/preferences.hpp"
#include "theme/theme.hpp"
#include "ui/app_state.hpp"
#include "ui/main_window.hpp"
#include "ui/theme_apply.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dovu;

constexpr int kNotes = 10000;
constexpr int kRounds = 15;
constexpr double kGoal = 2.0;

// Counts the events the application delivers while it is installed.
class EventCount final : public QObject {
public:
    explicit EventCount(QObject* app) { app->installEventFilter(this); }
    std::size_t count = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override {
        ++count;
        return false;
    }
};

// What the event loop does until it is idle again: posted events, deferred
// deletes and the paints they asked for.
void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Sample {
    bench::TempFolder folder;
    std::unique_ptr<ui::MainWindow> window;
    QAbstractButton* toggle = nullptr;
    QStandardItemModel model;
    QTreeView tree;
    QPalette palettes[2];
    bool tree_dark = false;

    Sample() {
        const fs::path data = folder.path() / "data";
        fs::create_directories(data);
        if (!bench::fill_store(data, kNotes)) std::exit(1);
        auto store = open_note_store(data);
        if (!store) std::exit(1);
        std::map<std::string, QStandardItem*> folders;
        for (const Note& note : store->notes()) {
            const fs::path path = note.paths.front();
            QStandardItem*& parent = folders[path.parent_path().string()];
            if (parent == nullptr) {
                parent = new QStandardItem(QString::fromStdString(path.parent_path().filename().string()));
                model.appendRow(parent);
            }
            parent->appendRow(new QStandardItem(QString::fromStdString(path.filename().string())));
        }
        auto launch = launch::claim_instance(data, std::nullopt);
        if (!launch || !launch->has_value()) std::exit(1);
        ui::StartupState state{default_preferences(), false, WindowSize{1060, 720}, std::move(*store),
                               std::move(**launch), data};
        window = ui::open_main_window(std::move(state), *qApp);
        if (!window) std::exit(1);
        window->view().make_later_parts();
        settle();
        toggle = window->findChild<QAbstractButton*>(QStringLiteral("theme-toggle"));
        if (toggle == nullptr) std::exit(1);
        palettes[0] = ui::theme_qpalette(false, nullptr);
        palettes[1] = ui::theme_qpalette(true, nullptr);
        tree.setModel(&model);
        tree.setHeaderHidden(true);
        tree.expandAll();
        tree.resize(1060, 720);
        tree.setPalette(palettes[0]);
        tree.show();
        settle();
    }

    // A click on the theme switch until the window stands in the other
    // theme; `events` counts what was delivered meanwhile.
    double switch_theme(std::size_t& events) {
        settle();
        const bool was = ui::applied_theme_is_dark();
        EventCount counter(qApp);
        QImage drawn;
        const double ms = bench::time_ms([&] {
            toggle->click();
            settle();
            drawn = window->grab().toImage();
        });
        events = counter.count;
        // Drawn in the new theme: its page colour is the window's most
        // common one.
        const QRgb page = ui::to_qcolor(builtin_theme_palette(!was).background).rgb();
        std::size_t on_page = 0;
        for (int y = 0; y < drawn.height(); y += 4)
            for (int x = 0; x < drawn.width(); x += 4) on_page += (drawn.pixel(x, y) | 0xFF000000u) == page ? 1 : 0;
        if (ui::applied_theme_is_dark() == was || on_page * 16 * 4 < static_cast<std::size_t>(drawn.width()) * drawn.height()) {
            std::fprintf(stderr, "the theme did not switch\n");
            std::exit(1);
        }
        return ms;
    }

    // The tree view given the other palette and drawn again.
    double reference() {
        settle();
        tree_dark = !tree_dark;
        QImage drawn;
        const double ms = bench::time_ms([&] {
            tree.setPalette(palettes[tree_dark ? 1 : 0]);
            settle();
            drawn = tree.grab().toImage();
        });
        if (drawn.isNull()) std::exit(1);
        return ms;
    }
};

std::unique_ptr<Sample> the_sample;
Sample& sample() {
    if (!the_sample) the_sample = std::make_unique<Sample>();
    return *the_sample;
}

void BM_ThemeSwitchOf10000Notes(benchmark::State& state) {
    Sample& s = sample();
    std::vector<double> ours, reference, events;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            bench::in_turns(
                static_cast<std::size_t>(round),
                [&] {
                    std::size_t delivered = 0;
                    ours.push_back(s.switch_theme(delivered));
                    events.push_back(static_cast<double>(delivered));
                },
                [&] { reference.push_back(s.reference()); });
        }
    }
    bench::count_medians(state, "switch_ms", ours, "tree_ms", reference, "ratio");
    state.counters["events"] = bench::median(events);
    state.SetLabel("load " + bench::load_average());
    const double ratio = bench::median(ours) / bench::median(reference);
    std::printf("theme switch, %d notes: window %.2f ms, tree view reference %.2f ms, ratio %.2f (goal %.1f: %s); "
                "%.0f events delivered per switch (medians of %d interleaved rounds; load %s)\n",
                kNotes, bench::median(ours), bench::median(reference), ratio, kGoal, ratio <= kGoal ? "met" : "missed",
                bench::median(events), kRounds, bench::load_average().c_str());
}
BENCHMARK(BM_ThemeSwitchOf10000Notes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int status = bench::run_benchmarks(argc, argv);
    the_sample.reset();
    return status;
}
