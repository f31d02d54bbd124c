// The settings values the store holds as text.
#include <cmath>

#include "fuzz/fuzz.hpp"
#include "records/settings_values.hpp"

namespace {

bool finite(float v) { return std::isfinite(v); }
bool finite(const std::optional<float>& v) { return !v || std::isfinite(*v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view text = fuzz::bytes_of(data, size);
    if (!utf8::is_valid(text)) return 0;  // stored settings are text

    // A size beyond a float's range reads as infinity, which is written as
    // null, which reads as no size: such a value is replaced by the default
    // before it is ever written back, so it does not round-trip.
    if (auto size_value = read_window_size(text); size_value && finite(size_value->width) && finite(size_value->height)) {
        fuzz::check_round_trip(text, [](std::string_view t) { return read_window_size(t); },
                               [](const WindowSize& v) { return write_window_size(v); });
    }
    const WindowSize shown = window_size_or_default(std::string(text));
    FUZZ_CHECK(std::isfinite(shown.width) && std::isfinite(shown.height) && shown.width > 0 && shown.height > 0,
               "the window size shown is finite and positive");

    if (auto widths = read_panel_widths(text); !widths || (finite(widths->left) && finite(widths->right))) {
        fuzz::check_round_trip(text, [](std::string_view t) { return read_panel_widths(t); },
                               [](const PanelWidths& v) { return write_panel_widths(v); });
    }
    fuzz::check_round_trip(text, [](std::string_view t) { return read_host_network(t); },
                           [](const HostNetwork& v) { return write_host_network(v); });
    fuzz::check_round_trip(text, [](std::string_view t) { return read_preferences(t); },
                           [](const Preferences& v) { return write_preferences(v); });
    (void)panel_widths_or_default(std::string(text));
    (void)host_network_or_default(std::string(text));

    if (auto shortcut = parse_color_shortcut(text); shortcut && *shortcut) {
        const char key = (*shortcut)->key;
        FUZZ_CHECK((key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'),
                   "a shortcut's key is an ASCII letter or digit");
    } else if (!shortcut) {
        FUZZ_CHECK(utf8::is_valid(shortcut.error().one_line()), "error text is valid UTF-8");
    }
    return 0;
}
