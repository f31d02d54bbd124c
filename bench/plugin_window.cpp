// Plug-ins as a user of the window meets them, on whole dovu processes under
// an X server of this benchmark's own (Xvfb), with real key events (XTEST):
//
// 1. A command from the palette: Control+P, the command's name typed, then
//    the time from Enter until its answer shows. The command answers by
//    opening the plug-in's settings form, so "shows" is the form's window
//    being mapped. The reference, interleaved with it round by round, is a
//    bare runner call of the same command of the same installed plug-in
//    (`invoke_plugin` in this process: the package read and checked again,
//    the sandboxed host run, the answer read). A third side shows the
//    toolkit's share: a bare Qt window that opens a form laid out like the
//    settings form on Enter.
// 2. Start-up with N installed plug-ins beside start-up with none: exec
//    until the main window is mapped, on two data folders that differ only
//    in the installed plug-ins, interleaved.
//
//   bench_plugin_window [--rounds N] [--startup-rounds N] [--plugins N]
//
// Prints the medians, the ratios and the load average.

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "plugins/installed.hpp"
#include "plugins/package.hpp"
#include "plugins/registration.hpp"
#include "store/store.hpp"
#include "x_display.hpp"
#include "zip_writer.hpp"

namespace fs = std::filesystem;
using namespace dovu::bench;
using dovu::bench::median;
using namespace std::chrono_literals;

namespace {

// A plug-in of a few commands and a "ready" handler; the first command
// opens its settings form.
std::string plugin_zip(const std::string& id, const std::string& name) {
    const std::string manifest = "id = \"" + id + "\"\nname = \"" + name +
                                 "\"\nversion = \"1.0.0\"\napi_version = 2\n\n"
                                 "[[settings]]\nkey = \"greeting\"\nlabel = \"Greeting\"\nkind = \"text\"\n"
                                 "default = \"Hello\"\n";
    const std::string init =
        "addCmd('configure', 'Open the settings', function() return dovu.ui.openSettings() end)\n"
        "addCmd('greet', 'Say hello', function() return nil end)\n"
        "addCmd('today', 'Tell the date', function() return nil end)\n"
        "dovu.on('ready', function() end)\n";
    return dovu::test::build_zip({dovu::test::zip_file("plugin.toml", manifest, 8),
                                  dovu::test::zip_file("init.lua", init, 8)});
}

dovu::plugins::RunnerOptions runner() {
    dovu::plugins::RunnerOptions options;
    options.host = DOVU_PLUGIN_HOST_PATH;
    return options;
}

// A data folder with a note store and `count` installed, registered plug-ins.
std::optional<dovu::InstalledPlugins> prepare(const fs::path& data, int count, const std::string& name_prefix) {
    fs::create_directories(data);
    auto store = dovu::open_note_store(data);
    if (!store) {
        std::fprintf(stderr, "note store: %s\n", store.error().one_line().c_str());
        return std::nullopt;
    }
    dovu::InstalledPlugins list;
    for (int i = 0; i < count; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "bench-%02d", i);
        const std::string name = count == 1 ? name_prefix : name_prefix + " " + std::to_string(i);
        auto package = dovu::plugins::read_plugin_package(plugin_zip(id, name));
        if (!package) {
            std::fprintf(stderr, "package: %s\n", package.error().one_line().c_str());
            return std::nullopt;
        }
        auto installed = dovu::plugins::install_plugin(std::move(*package), data / "plugins", runner());
        if (!installed || installed->load_error) {
            std::fprintf(stderr, "install: %s\n",
                         installed ? installed->load_error->c_str() : installed.error().one_line().c_str());
            return std::nullopt;
        }
        list.insert_or_assign(id, installed->installed);
    }
    if (auto saved = dovu::plugins::save_installed_plugins(*store, list); !saved) {
        std::fprintf(stderr, "list: %s\n", saved.error().one_line().c_str());
        return std::nullopt;
    }
    return list;
}

// One start: exec until the first map, in milliseconds; none on failure.
std::optional<double> time_start(MapWatcher& watcher, const std::vector<std::string>& env) {
    watcher.drain();
    const auto start = Clock::now();
    Child child = spawn({DOVU_BINARY_PATH}, env);
    if (child.pid <= 0) return std::nullopt;
    auto mapped = watcher.wait_for_map(60s);
    stop(child);
    // The plug-in host runs a start began end on their own; the server
    // finishes with the window.
    std::this_thread::sleep_for(300ms);
    watcher.drain();
    if (!mapped) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*mapped - start).count();
}

constexpr xcb_keysym_t kControl = 0xffe3, kReturn = 0xff0d, kEscape = 0xff1b;

// The running window of the palette side, and the keyboard.
struct Window {
    MapWatcher& watcher;
    XInput& input;
    xcb_window_t main = 0;

    void focus(xcb_window_t window) {
        xcb_set_input_focus(watcher.connection(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_flush(watcher.connection());
    }
    void control_p() {
        const std::uint8_t control = input.keycode(kControl);
        input.key(control, true);
        input.tap('p');
        input.key(control, false);
        xcb_flush(watcher.connection());
    }
    void type(const std::string& text) {
        for (char c : text) input.tap(static_cast<unsigned char>(c));
    }
    // The next window mapped that is none of `known`.
    std::optional<Clock::time_point> next_map(std::initializer_list<xcb_window_t> known,
                                              std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            auto at = watcher.wait_for_map(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!at) return std::nullopt;
            if (std::find(known.begin(), known.end(), watcher.window()) == known.end()) return at;
        }
        return std::nullopt;
    }
    bool mapped(xcb_window_t window) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            watcher.connection(), xcb_get_window_attributes(watcher.connection(), window), nullptr);
        const bool shown = attributes != nullptr && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        std::free(attributes);
        return shown;
    }

    // Control+P, the name typed, Enter: milliseconds from Enter until a new
    // top-level window (the settings form) is mapped, which is then closed.
    std::optional<double> run_command(const std::string& name, std::chrono::milliseconds limit) {
        focus(main);
        watcher.drain();
        control_p();
        if (!next_map({main}, 20s)) return std::nullopt;
        const xcb_window_t palette = watcher.window();
        // The palette puts the keyboard into its input once it shows.
        std::this_thread::sleep_for(200ms);
        type(name);
        std::this_thread::sleep_for(200ms);
        watcher.drain();
        const auto enter = Clock::now();
        input.tap(kReturn);
        auto shown = next_map({main, palette}, limit);
        if (!shown) {
            input.tap(kEscape);  // the palette, if it is still open
            std::this_thread::sleep_for(300ms);
            return std::nullopt;
        }
        const double ms = std::chrono::duration<double, std::milli>(*shown - enter).count();
        close(watcher.window());
        return ms;
    }

    // The bare form program: milliseconds from Enter in its window until
    // its form is mapped, which is then closed.
    std::optional<double> open_bare_form(xcb_window_t bare) {
        focus(bare);
        std::this_thread::sleep_for(100ms);
        watcher.drain();
        const auto enter = Clock::now();
        input.tap(kReturn);
        auto shown = next_map({bare}, 20s);
        if (!shown) return std::nullopt;
        const double ms = std::chrono::duration<double, std::milli>(*shown - enter).count();
        close(watcher.window());
        return ms;
    }

    // Escape in a dialog until it is gone.
    void close(xcb_window_t form) {
        std::this_thread::sleep_for(100ms);
        for (int tries = 0; tries < 50 && mapped(form); ++tries) {
            if (tries % 10 == 0) {
                focus(form);
                input.tap(kEscape);
            }
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(200ms);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const dovu::bench::Options options(argc, argv, {"--rounds", "--startup-rounds", "--plugins"});
    const int rounds = options.count("--rounds", 15);
    const int startup_rounds = options.count("--startup-rounds", 15);
    const int plugins = options.count("--plugins", 20);

    const dovu::bench::TempFolder temp;
    const fs::path& work = temp.path();
    const fs::path palette_data = work / "palette";
    const fs::path none_data = work / "none";
    const fs::path many_data = work / "many";
    const auto palette_list = prepare(palette_data, 1, "Bench");
    if (!palette_list || !prepare(none_data, 0, "") || !prepare(many_data, plugins, "Bench")) return 1;

    OwnServer server;
    if (!server.start()) return 1;
    std::vector<std::string> env = server.env;
    set_env(env, "LANG", "en_US.UTF-8");
    unset_env(env, "LANGUAGE");
    unset_env(env, "LC_ALL");
    MapWatcher watcher(server.display);
    XInput input(watcher.connection());
    if (!watcher.ok() || !input.ok()) {
        std::fprintf(stderr, "cannot watch or type on the X server\n");
        return 1;
    }
    int status = 0;

    // ---- 1. A command from the palette beside a bare runner call ----
    {
        std::vector<std::string> dovu_env = env;
        set_env(dovu_env, "DOVU_DATA_DIR", palette_data.string());
        watcher.drain();
        Child dovu = spawn({DOVU_BINARY_PATH}, dovu_env);
        std::fprintf(stderr, "the window's process: %d\n", static_cast<int>(dovu.pid));
        auto shown = watcher.wait_for_map(60s);
        Window window{watcher, input, shown ? watcher.window() : 0};
        const dovu::Installed record = palette_list->begin()->second;
        const fs::path plugins_dir = palette_data / "plugins";
        const auto today = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
        auto bare = [&]() -> std::optional<double> {
            std::optional<std::optional<dovu::PluginAction>> answer;
            const double ms = dovu::bench::time_ms([&] {
                auto r = dovu::plugins::invoke_plugin(record, plugins_dir, dovu::CommandTarget{"configure"}, today,
                                                      runner());
                if (r) answer = std::move(*r);
            });
            if (!answer || !*answer || !std::holds_alternative<dovu::OpenSettings>(**answer)) return std::nullopt;
            return ms;
        };
        watcher.drain();
        Child bare_program = spawn({BARE_FORM_PATH}, env);
        auto bare_shown = watcher.wait_for_map(60s);
        const xcb_window_t bare_window = bare_shown ? watcher.window() : 0;
        // Until the plug-in has loaded, the palette has nothing to run.
        bool ready = false;
        for (int tries = 0; shown && tries < 30 && !ready; ++tries) ready = window.run_command("configure", 3s).has_value();
        if (!ready) {
            std::fprintf(stderr, "the command never answered in the window\n");
            status = 1;
        } else {
            (void)bare();
            (void)window.open_bare_form(bare_window);
            std::vector<double> ours, reference, ratios, forms, rests;
            for (int round = 0; round < rounds; ++round) {
                std::optional<double> a, b, c;
                dovu::bench::in_turns(static_cast<std::size_t>(round), [&] { a = window.run_command("configure", 20s); },
                                      [&] { b = bare(); }, [&] { c = window.open_bare_form(bare_window); });
                if (!a || !b || !c) {
                    std::fprintf(stderr, "round %d failed (window %s, bare %s, form %s)\n", round, a ? "ok" : "failed",
                                 b ? "ok" : "failed", c ? "ok" : "failed");
                    status = 1;
                    continue;
                }
                ours.push_back(*a);
                reference.push_back(*b);
                forms.push_back(*c);
                ratios.push_back(*a / *b);
                rests.push_back(*a - *b - *c);
            }
            if (!ours.empty()) {
                const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
                std::printf("palette Enter until the answer shows: %zu rounds, window %.1f ms, bare runner call %.1f ms, "
                            "ratio %.2fx (rounds %.2f-%.2fx)\n",
                            ours.size(), median(ours), median(reference), median(ours) / median(reference), *lo, *hi);
                std::printf("  a bare Qt window opening a like form on Enter: %.1f ms; the window less the runner call "
                            "and that form: %.1f ms (median of the rounds)\n",
                            median(forms), median(rests));
            }
        }
        stop(dovu);
        stop(bare_program);
        std::this_thread::sleep_for(300ms);
    }

    // ---- 2. Start-up with N plug-ins beside none ----
    {
        std::vector<std::string> many_env = env, none_env = env;
        set_env(many_env, "DOVU_DATA_DIR", many_data.string());
        set_env(none_env, "DOVU_DATA_DIR", none_data.string());
        (void)time_start(watcher, many_env);
        (void)time_start(watcher, none_env);
        std::vector<double> many, none, ratios;
        for (int round = 0; round < startup_rounds; ++round) {
            std::optional<double> a, b;
            dovu::bench::in_turns(static_cast<std::size_t>(round), [&] { a = time_start(watcher, many_env); },
                                  [&] { b = time_start(watcher, none_env); });
            if (!a || !b) {
                std::fprintf(stderr, "a window was not mapped (round %d)\n", round);
                status = 1;
                continue;
            }
            many.push_back(*a);
            none.push_back(*b);
            ratios.push_back(*a / *b);
        }
        if (!many.empty()) {
            const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
            std::printf("start-up until the window maps: %zu rounds, %d plug-ins %.1f ms, none %.1f ms, ratio %.2fx "
                        "(rounds %.2f-%.2fx)\n",
                        many.size(), plugins, median(many), median(none), median(many) / median(none), *lo, *hi);
        }
    }
    std::printf("load average %s\n", dovu::bench::load_average().c_str());
    return status;
}
