// Start-up to the first shown window, with a store of 10,000 notes, beside a
// bare Qt program that only shows an empty window (both in this process, on
// the same application, so only the program's own start-up work differs).
//
// One iteration of DovuStartup runs what dovu does after reading its command
// line: find the data folder, claim the single instance, open the store
// (loading every note), read the settings, then open the main window and wait
// until it is exposed; the window and the store are closed afterwards.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "launch/launch.hpp"
#include "records/settings_values.hpp"
#include "store/preferences.hpp"
#include "store/store.hpp"
#include "ui/main_window.hpp"
#include "ui/window_size.hpp"

namespace fs = std::filesystem;
using namespace dovu;

namespace {

constexpr int kNotes = 10'000;
double g_bare_seconds = 0;  // mean time of the reference

bool wait_exposed(QWidget& window) {
    QElapsedTimer timer;
    timer.start();
    while (!(window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed())) {
        if (timer.elapsed() > 10'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

fs::path make_data_folder() {
    std::string pattern = (fs::temp_directory_path() / "dovu-bench-startup-XXXXXX").string();
    fs::path data = fs::path(::mkdtemp(pattern.data())) / "data";
    fs::create_directories(data);
    auto store = open_note_store(data);
    if (!store) return {};
    std::vector<ImportedNote> items;
    items.reserve(kNotes);
    for (int i = 0; i < kNotes; ++i) {
        ImportedNote item;
        item.path = fs::path("/notes") / ("folder-" + std::to_string(i % 100)) / ("note-" + std::to_string(i) + ".md");
        item.document = Document{};
        items.push_back(std::move(item));
    }
    if (!import_notes(*store, std::move(items))) return {};
    return data;
}

void BareQtWindow(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            QWidget window;
            window.setWindowTitle(QStringLiteral("bare"));
            window.resize(1060, 720);
            window.show();
            if (!wait_exposed(window)) state.SkipWithError("the window was never exposed");
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    g_bare_seconds = total / static_cast<double>(state.iterations());
}

void DovuStartup(benchmark::State& state) {
    const fs::path data = make_data_folder();
    if (data.empty()) {
        state.SkipWithError("could not build the store");
        return;
    }
    ::setenv("DOVU_DATA_DIR", data.c_str(), 1);
    QApplication& app = *qApp;
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto dir = launch::resolve_data_dir();
        auto claimed = launch::claim_instance(*dir, std::nullopt);
        if (!claimed || !claimed->has_value()) {
            state.SkipWithError("could not claim the data folder");
            break;
        }
        auto store = open_note_store(*dir);
        auto appearance = get_setting(*store, kAppearanceKey);
        auto preferences = load_preferences(*store);
        auto size = ui::load_window_size(*store);
        if (!store || !appearance || !preferences || !size) {
            state.SkipWithError("start-up failed");
            break;
        }
        benchmark::DoNotOptimize(store->notes().size());
        ui::StartupState startup{std::move(*preferences), appearance_is_dark(*appearance), *size,
                                 std::move(*store),       std::move(**claimed),            *dir};
        auto window = ui::open_main_window(std::move(startup), app);
        if (!window || !wait_exposed(*window)) {
            state.SkipWithError("the window was never exposed");
            break;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        window.reset();
    }
    if (state.iterations() > 0 && g_bare_seconds > 0)
        state.counters["x_bare_window"] = total / static_cast<double>(state.iterations()) / g_bare_seconds;
    state.counters["notes"] = kNotes;
    std::error_code ec;
    fs::remove_all(data.parent_path(), ec);
}

}  // namespace

// The reference runs first, so the ratio can be reported beside dovu's time.
BENCHMARK(BareQtWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(DovuStartup)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
