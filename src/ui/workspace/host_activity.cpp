#include "ui/workspace/host_activity.hpp"

#include "sharing/host_local.hpp"
#include "sharing/hosting.hpp"
#include "sharing/shared_folder.hpp"

namespace dovu::ui {

HostActivity::HostActivity(const Store& store, Clock clock, HostActivityPorts ports)
    : store_(store), clock_(std::move(clock)), ports_(std::move(ports)) {}

void HostActivity::note_saved(const Uuid& id, std::vector<Block>& before) {
    if (ports_.host() == nullptr) return;
    const Clock::time_point now = clock_.now();
    auto [at, added] = waiting_.try_emplace(id);
    if (added) {
        // The window drops its previous blocks after a save, so they are
        // taken over rather than copied.
        at->second.before = std::move(before);
        at->second.first = now;
    }
    at->second.last = now;
}

void HostActivity::record(const Uuid& id, const std::vector<Block>& before) {
    sharing::HostSession* host = ports_.host();
    if (host == nullptr) return;
    sharing::record_local_edit_activity(host->shared_folder(), host->collaboration(), store_.notes(), id, &before);
}

void HostActivity::record_due_edits() {
    if (waiting_.empty()) return;
    const Clock::time_point now = clock_.now();
    for (auto at = waiting_.begin(); at != waiting_.end();) {
        const Waiting& waiting = at->second;
        if (now - waiting.last >= kEditActivityQuiet || now - waiting.first >= kEditActivityLongest) {
            record(at->first, waiting.before);
            at = waiting_.erase(at);
        } else {
            ++at;
        }
    }
}

void HostActivity::record_edits() {
    std::unordered_map<Uuid, Waiting> waiting = std::move(waiting_);
    waiting_.clear();
    for (const auto& [id, edit] : waiting) record(id, edit.before);
}

void HostActivity::record_edit_of(const Uuid& id) {
    auto at = waiting_.find(id);
    if (at == waiting_.end()) return;
    Waiting edit = std::move(at->second);
    waiting_.erase(at);
    record(id, edit.before);
}

void HostActivity::notes_created(const std::vector<Uuid>& ids) {
    sharing::HostSession* host = ports_.host();
    if (host == nullptr) return;
    for (const Uuid& id : ids) {
        sharing::record_local_edit_activity(host->shared_folder(), host->collaboration(), store_.notes(), id,
                                            nullptr);
    }
}

std::optional<Summary> HostActivity::summary_before_path_change(const Uuid& id) {
    sharing::HostSession* host = ports_.host();
    if (host == nullptr) return std::nullopt;
    record_edit_of(id);
    const Note* note = note_by_id(store_, id);
    if (note == nullptr) return std::nullopt;
    return sharing::shared_note_summary(*note, host->shared_folder());
}

void HostActivity::paths_changed(const Uuid& id, const std::optional<Summary>& before) {
    sharing::HostSession* host = ports_.host();
    if (host == nullptr) return;
    const Note* note = note_by_id(store_, id);
    if (note == nullptr) return;
    if (Status recorded = sharing::record_path_change_activity(host->shared_folder(), host->collaboration(), *note,
                                                               before);
        !recorded && ports_.tell) {
        ports_.tell(recorded.error().one_line());
    }
}

std::optional<HostActivity::Deletion> HostActivity::before_deletion(const Uuid& id) {
    sharing::HostSession* host = ports_.host();
    if (host == nullptr) return std::nullopt;
    record_edit_of(id);
    const Note* note = note_by_id(store_, id);
    if (note == nullptr) return std::nullopt;
    std::optional<Summary> summary = sharing::shared_note_summary(*note, host->shared_folder());
    if (!summary) return std::nullopt;
    return Deletion{std::move(*summary), note->document.blocks()};
}

void HostActivity::note_deleted(const Deletion& deletion) {
    sharing::HostSession* host = ports_.host();
    if (host == nullptr) return;
    sharing::record_local_delete_activity(host->collaboration(), deletion.summary, deletion.document);
}

}  // namespace dovu::ui
