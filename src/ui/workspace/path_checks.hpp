#pragma once
// The checks of the selected note's linked paths: a background check at
// most every kPathCheckInterval, the warnings it found (a path gone, moved
// or replaced by another file), the rows the warnings panel shows, and
// moving a link to the new path the user chose for it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.hpp"
#include "jobs/background_jobs.hpp"
#include "json/uuid.hpp"
#include "store/store.hpp"
#include "ui/state/note_form.hpp"
#include "ui/state/path_check.hpp"
#include "ui/state/prompts.hpp"
#include "ui/workspace/host_activity.hpp"
#include "ui/workspace/messages.hpp"
#include "ui/workspace/note_selection.hpp"

namespace dovu::ui {

// The interval between the starts of two checks of the selected note's
// linked paths.
inline constexpr std::chrono::seconds kPathCheckInterval{2};

// One shown row of the path warnings: only entries whose path is still one
// of the selected note's, numbered over the shown rows.
struct PathWarningRow {
    std::filesystem::path path;
    std::string path_text;
    PathWarning warning = PathWarning::Missing;
    std::string message;       // translated
    std::size_t index = 0;     // the n of ("choose-replacement-path", n)
    std::string button_label;  // translated "Choose a new path…"
};

struct PathChecksPorts {
    std::function<void()> notify;
    // A relinked path and its ancestors are unfolded in the sidebar.
    std::function<void(const std::filesystem::path&)> reveal_path;
    // The comments follow a note whose paths changed.
    std::function<void()> refresh_comments;
    // What the members are told of the host's own notes (may be null).
    HostActivity* activity = nullptr;
};

class PathChecks {
public:
    PathChecks(Store& store, Clock clock, jobs::BackgroundJobs& jobs, Messages& messages, NoteSelection& selection,
               PathChecksPorts ports);

    const std::vector<PathWarningEntry>& path_warnings() const { return warnings_; }
    std::vector<PathWarningRow> path_warning_rows() const;
    // Starts a check of the selected note's paths when none runs and the
    // last began kPathCheckInterval ago or more; with nothing selected
    // drops the warnings.
    void refresh_path_warnings();
    // Drops the warnings and any running check: the next refresh checks at once.
    void reset();
    bool path_check_running() const { return check_running_; }
    // The replacement picker's answer for the note's `old_path`.
    void apply_replacement_path(const Uuid& id, const std::filesystem::path& old_path, const PickerAnswer& answer);
    // Moves the note's link from `old_path` to `new_text`; the warnings are
    // checked again at once.
    void relink_linked_path(const Uuid& id, const std::filesystem::path& old_path, std::string_view new_text);
    // The replacement picker's title.
    static std::string replacement_prompt_title();

private:
    void notify() { ports_.notify(); }

    Store& store_;
    Clock clock_;
    jobs::BackgroundJobs& jobs_;
    Messages& messages_;
    NoteSelection& selection_;
    PathChecksPorts ports_;
    std::vector<PathWarningEntry> warnings_;
    std::optional<Clock::time_point> last_check_;
    bool check_running_ = false;
    jobs::JobSlot check_slot_;
};

}  // namespace dovu::ui
