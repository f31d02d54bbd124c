#pragma once
// The window's own guest for the sharing benchmarks: the real dovu on a data
// folder of its own, on the benchmark's X server, joining a share as a
// person does (the sharing page, "Join a share", the invitation code typed,
// Connect; Reconnect while the host has not approved the device yet). It is
// joined once the window wrote its recent connections ("remote-history.json"
// in its data folder); from then on it syncs on its own timer as any joined
// window does. The window is moved out of the way first, so that it covers
// no other window the benchmark watches.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "x_display.hpp"

namespace dovu::bench {

// Types `text` (ASCII) as a plain US keyboard gives it: capitals and "_"
// with Shift.
inline void type_ascii(XInput& input, const std::string& text) {
    constexpr std::uint32_t kShiftL = 0xffe1;
    const std::uint8_t shift = input.keycode(kShiftL);
    for (const char c : text) {
        const bool capital = c >= 'A' && c <= 'Z';
        const bool shifted = capital || c == '_';
        const char base = capital ? static_cast<char>(c - 'A' + 'a') : c == '_' ? '-' : c;
        if (shifted) input.key(shift, true);
        input.tap(static_cast<unsigned char>(base));
        if (shifted) input.key(shift, false);
    }
}

class WindowGuest {
public:
    // Starts dovu on `data` (its first window at `at` on the screen) and
    // joins the share of `code`; none when any step failed (said on standard
    // error). `env` is the benchmark's environment for the X server.
    static std::optional<WindowGuest> join(MapWatcher& watcher, XInput& input, const std::string& dovu_binary,
                                           std::vector<std::string> env, const std::filesystem::path& data,
                                           const std::string& code, std::pair<int, int> at) {
        std::filesystem::create_directories(data);
        set_env(env, "DOVU_DATA_DIR", data.string());
        set_env(env, "LANG", "en_US.UTF-8");
        unset_env(env, "LANGUAGE");
        unset_env(env, "LC_ALL");
        watcher.drain();
        WindowGuest guest;
        guest.child_ = spawn({dovu_binary}, env);
        if (guest.child_.pid <= 0 || !watcher.wait_for_map(std::chrono::seconds(120))) {
            std::fprintf(stderr, "the guest's window was not mapped\n");
            return std::nullopt;
        }
        guest.window_ = watcher.window();
        guest.x_ = at.first;
        guest.y_ = at.second;
        watcher.move_window(guest.window_, guest.x_, guest.y_);
        auto settle = [&] {
            wait_until_still(
                [&] { return grab_pixels(watcher.connection(), guest.x_, guest.y_, 1060, 720); },
                [](const auto& a, const auto& b) { return differs_beyond_caret(a, b, 1060); },
                std::chrono::milliseconds(400), std::chrono::seconds(60), std::chrono::milliseconds(25));
        };
        settle();
        input.focus(guest.window_);
        // Places in the window at its first size, 1060 x 720.
        auto click = [&](int x, int y) {
            input.click(guest.x_ + x, guest.y_ + y);
            settle();
        };
        click(208, 689);  // Sharing
        click(426, 61);   // Join a share
        click(665, 95);   // the invitation code's input
        type_ascii(input, code);
        settle();
        click(339, 173);  // Connect
        // A device the host has not approved yet waits: Reconnect, as its
        // window asks, until the host approved it and the join went through.
        const std::filesystem::path joined = data / "remote-history.json";
        const auto by = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        auto next_try = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!std::filesystem::exists(joined) && std::chrono::steady_clock::now() < by) {
            if (std::chrono::steady_clock::now() >= next_try) {
                click(339, 228);  // Reconnect
                next_try = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!std::filesystem::exists(joined)) {
            const std::filesystem::path picture = data.parent_path() / "guest-window-not-joined.ppm";
            write_ppm(picture, watcher.connection(), guest.x_, guest.y_, 1060, 720);
            std::fprintf(stderr, "the guest's window did not join the share within 2 minutes (it showed %s)\n",
                         picture.c_str());
            return std::nullopt;
        }
        return guest;
    }

    WindowGuest(WindowGuest&& other) noexcept { *this = std::move(other); }
    WindowGuest& operator=(WindowGuest&& other) noexcept {
        std::swap(child_, other.child_);
        window_ = other.window_;
        x_ = other.x_;
        y_ = other.y_;
        return *this;
    }
    ~WindowGuest() { stop(child_); }

    pid_t pid() const { return child_.pid; }

private:
    WindowGuest() = default;
    Child child_;
    xcb_window_t window_ = 0;
    int x_ = 0, y_ = 0;
};

}  // namespace dovu::bench
