// The recent-connections file.
#include "fuzz/fuzz.hpp"
#include "records/remote_history.hpp"

// Feeds arbitrary bytes to the reading, trimming and updating of recent connections. Input that
// cannot be read ends the run once its error text is checked. Otherwise trimming, remembering and
// favourite toggling each start from the same parsed list, so the result of one does not feed the
// next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovu;
    const std::string_view input = fuzz::bytes_of(data, size);
    fuzz::check_round_trip(input, [](std::string_view b) { return read_recent_connections(b); },
                           [](const std::vector<RemoteEntry>& v) { return write_recent_connections(v); });
    auto entries = read_recent_connections(input);
    if (!entries) {
        FUZZ_CHECK(utf8::is_valid(without_quoted_values(entries.error().one_line())), "error text is valid UTF-8");
        return 0;
    }
    const std::vector<RemoteEntry> kept = trim_entries(*entries);
    FUZZ_CHECK(kept.size() <= entries->size(), "trimming keeps no more entries than there were");
    std::size_t plain = 0;
    for (const RemoteEntry& e : kept) plain += e.favorite ? 0 : 1;
    FUZZ_CHECK(plain <= kRecentConnectionsKept, "trimming keeps at most five entries besides favourites");
    if (!entries->empty()) {
        const RemoteEntry& first = entries->front();
        // The entry remembered is one the list already holds, so code that merely added it would
        // give a count of two below.
        auto remembered = remember_entry(*entries, first.endpoint, first.title, first.folder, first.invitation);
        std::size_t same = 0;
        for (const RemoteEntry& e : remembered) same += same_endpoint(e.endpoint, first.endpoint) ? 1 : 0;
        FUZZ_CHECK(same == 1, "a remembered endpoint is listed once");
        (void)toggle_favorite_entry(*entries, first.endpoint);
    }
    return 0;
}
