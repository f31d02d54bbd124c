/*
 * Watches the linked paths of the selected note and offers a way to replace one that no longer
 * fits. A refresh reads the stored identities from the store, hands them to a background job and
 * keeps the warnings it brings back; the rows are built from those warnings on demand. The
 * selection, the running flag and the time of the last check decide whether a refresh starts a
 * job. Relinking a path resets that state, so the next check starts at once.
 */
#include "ui/workspace/path_checks.hpp"

#include <algorithm>

#include "i18n/i18n.hpp"
#include "store/paths.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

PathChecks::PathChecks(Store& store, Clock clock, jobs::BackgroundJobs& jobs, Messages& messages,
                       NoteSelection& selection, PathChecksPorts ports)
    : store_(store),
      clock_(std::move(clock)),
      jobs_(jobs),
      messages_(messages),
      selection_(selection),
      ports_(std::move(ports)) {}

// Invalidating the slot detaches a check still under way, which is why the running flag can be
// cleared here as well. With no last check time, the next refresh need not wait for the interval.
void PathChecks::reset() {
    warnings_.clear();
    check_slot_.invalidate();
    check_running_ = false;
    last_check_.reset();
}

void PathChecks::refresh_path_warnings() {
    const std::optional<Uuid>& selected = selection_.selected_note_id();
    if (!selected || !selection_.selected_path()) {
        // Noted before reset() empties the list, so a redraw is asked for only when warnings
        // really disappear.
        const bool had = !warnings_.empty();
        reset();
        if (had) notify();
        return;
    }
    const Clock::time_point now = clock_.now();
    if (check_running_) return;
    if (last_check_ && now - *last_check_ < kPathCheckInterval) return;
    const Note* note = note_by_id(store_, *selected);
    if (note == nullptr) return;
    std::vector<PathCheckInput> inputs;
    for (const fs::path p : note->paths) {
        // A path whose stored identity cannot be read waits for the next check.
        auto stored = read_path_identity(store_, p);
        if (!stored) continue;
        inputs.push_back({p, std::move(stored->identity)});
    }
    // The time is that of the start, and it is set only after the early returns, so a refresh that
    // began no check does not use up the interval. A check started at time t holds back others
    // until t + kPathCheckInterval.
    last_check_ = now;
    check_running_ = true;
    // Copied because `selected` refers to the selection's own id, which may change before the
    // result arrives.
    const Uuid checked = *selected;
    jobs_.run<Result<std::vector<PathWarningEntry>>>(
        check_slot_,
        [inputs = std::move(inputs)] { return Result<std::vector<PathWarningEntry>>(check_linked_paths(inputs)); },
        [this, checked](Result<std::vector<PathWarningEntry>> found) {
            // Cleared before any return below; otherwise a failed or dropped result would block
            // every later check until a reset.
            check_running_ = false;
            // A check that failed outright says so; the next one runs as usual.
            if (!found) {
                if (messages_.show_error_once(found.error())) notify();
                return;
            }
            // A result for a note that is no longer selected is dropped.
            if (!selection_.selected_path() || selection_.selected_note_id() != checked) return;
            if (*found == warnings_) return;
            warnings_ = std::move(*found);
            notify();
        });
}

std::vector<PathWarningRow> PathChecks::path_warning_rows() const {
    std::vector<PathWarningRow> rows;
    const std::optional<Uuid>& selected = selection_.selected_note_id();
    if (!selected) return rows;
    const Note* note = note_by_id(store_, *selected);
    if (note == nullptr) return rows;
    for (const PathWarningEntry& entry : warnings_) {
        // Paths unlinked since the check are not shown.
        if (std::find(note->paths.begin(), note->paths.end(), entry.path) == note->paths.end()) continue;
        PathWarningRow row;
        row.path = entry.path;
        row.path_text = display_path(entry.path);
        row.warning = entry.warning;
        row.message = std::string(translate(path_warning_message_key(entry.warning)));
        // Counts the rows shown, not the warnings: if the second of three warnings is skipped, the
        // other two get 0 and 1.
        row.index = rows.size();
        row.button_label = std::string(translate("path_warnings.choose_a_new_path"));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string PathChecks::replacement_prompt_title() {
    return std::string(translate("path_warnings.choose_a_new_linked_path"));
}

void PathChecks::apply_replacement_path(const Uuid& id, const fs::path& old_path, const PickerAnswer& answer) {
    switch (answer.kind) {
        case PickerAnswer::Kind::Cancelled:
            return;
        case PickerAnswer::Kind::Failed:
            messages_.set_status_line(
                translate_with("path_warnings.could_not_select_a_path", {{"error", answer.error}}));
            notify();
            return;
        case PickerAnswer::Kind::Chosen:
            break;
    }
    // The note may have been deleted while the picker was open. Only the first chosen path is
    // used.
    if (answer.paths.empty() || note_by_id(store_, id) == nullptr) return;
    relink_linked_path(id, old_path, answer.paths.front().native());
}

void PathChecks::relink_linked_path(const Uuid& id, const fs::path& old_path, std::string_view new_text) {
    std::optional<Summary> before;
    // Taken before the relink, since afterwards the store no longer holds the old paths to compare
    // with.
    if (ports_.activity != nullptr) before = ports_.activity->summary_before_path_change(id);
    auto relinked = relink_path(store_, id, old_path, new_text, false);
    if (!relinked) {
        messages_.show_error(relinked.error());
    } else {
        if (ports_.activity != nullptr) ports_.activity->paths_changed(id, before);
        selection_.follow_relinked_path(id, old_path, *relinked);
        ports_.reveal_path(*relinked);
        messages_.clear_status_line();
    }
    // Runs after a failure as well. The reset discards a check based on the old paths and lifts
    // the interval, so the refresh can check the new ones right away.
    reset();
    refresh_path_warnings();
    ports_.refresh_comments();
    notify();
}

}  // namespace dovu::ui
