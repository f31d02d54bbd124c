#include "ui/workspace.hpp"

#include <set>

#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "store/paths.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

std::string note_title(const Note& note, const fs::path& path) {
    if (note.alias) return *note.alias;
    fs::path last = path.filename();
    if (last.empty()) {
        // "/dir/" has an empty last component; the one before it names it.
        last = path.parent_path().filename();
        if (path.has_relative_path() && !last.empty()) return display_path(last);
        return display_path(path);
    }
    return display_path(last);
}

Workspace::Workspace(Store store, launch::LaunchState launch, fs::path data_dir, bool dark, WindowSize window_size)
    : store_(std::move(store)),
      launch_(std::move(launch)),
      data_dir_(std::move(data_dir)),
      dark_(dark),
      window_size_(window_size) {
    // A failing lookup or an unreadable value gives no stored widths.
    auto stored = get_setting(store_, kPanelWidthsKey);
    panel_widths_ = panel_widths_or_default(stored ? *stored : std::nullopt);
    window_size_writer_ = [this](WindowSize size) { return store_window_size(size.width, size.height, store_); };
}

void Workspace::show_error(const Error& error) { status_line_ = error.one_line(); }

bool Workspace::show_error_once(const Error& error) {
    std::string text = error.one_line();
    if (status_line_ == text) return false;
    status_line_ = std::move(text);
    return true;
}

Workspace::PollResult Workspace::poll() {
    PollResult result;
    if (!can_switch_notes()) return result;
    auto listing = launch::take_inbox_requests(launch_.inbox);
    if (!listing) {
        // The same failure every 220 ms neither redraws nor flickers the view.
        result.changed = show_error_once(listing.error());
        return result;
    }
    const platform::Directory& folder = listing->folder;
    std::set<std::string> present;
    for (const launch::InboxRequest& request : listing->requests) {
        present.insert(request.name);
        // A request that was handled but could not be deleted is not opened
        // again, nor does it raise the window again.
        if (handled_requests_.contains(request.name)) continue;
        if (request.type != platform::EntryType::regular) {
            // Removed without being opened; reported once.
            auto removed = folder.remove(request.name, request.type == platform::EntryType::directory);
            if (!removed) handled_requests_.insert(request.name);
            result.changed |= show_error_once(removed ? launch::not_a_request_file(folder, request) : removed.error());
            continue;
        }
        if (!save_selected_note()) {
            result.changed = true;
            break;
        }
        Status outcome = open_request(folder, request);
        result.changed = true;
        result.raise_window = true;
        if (auto removed = folder.remove(request.name); !removed) {
            handled_requests_.insert(request.name);
            show_error_once(removed.error());
            break;
        }
        if (outcome) {
            status_line_.reset();
        } else {
            show_error(outcome.error());
        }
    }
    // Names that are gone need no remembering.
    std::erase_if(handled_requests_, [&](const std::string& name) { return !present.contains(name); });
    return result;
}

Status Workspace::open_request(const platform::Directory& inbox, const launch::InboxRequest& request) {
    auto path = launch::read_inbox_request(inbox, request);
    if (!path) return fail(std::move(path.error()));
    auto created = create_note_for_path(store_, *path);
    if (!created) return fail(std::move(created.error()));
    select_note(created->id, created->path);
    return {};
}

void Workspace::select_note(const Uuid& id, fs::path path) {
    if (!save_selected_note()) return;
    if (!selected_note_id_ || *selected_note_id_ != id || !editor_) {
        const Note* note = note_by_id(store_, id);
        if (note == nullptr) return;
        std::vector<Block> blocks = note->document.blocks;
        // The old editor and its subscription go first: the view lets go
        // of the old editor before it is dropped.
        change_subscription_.reset();
        std::unique_ptr<editor::Editor> previous = std::move(editor_);
        if (view_listener_) view_listener_();
        previous.reset();
        editor::EditorHost& host = editor_host_ != nullptr ? *editor_host_ : memory_host_;
        editor_ = std::make_unique<editor::Editor>(blocks, store_.attachments_dir(), host);
        memory_host_.attach(editor_host_ == nullptr ? editor_.get() : nullptr);
        saved_blocks_ = std::move(blocks);
        change_subscription_ = editor_->subscribe_changes([this] {
            save_selected_note();
        });
        selected_note_id_ = id;
        save_error_.reset();
    }
    selected_path_ = std::move(path);
    if (view_listener_) view_listener_();
    // The editor takes the keyboard focus, at the start of its first text block.
    const auto& blocks = editor_->blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].block.is_text()) {
            editor_->place_caret(i, 0);
            break;
        }
    }
}

bool Workspace::save_selected_note() {
    if (!selected_note_id_ || !editor_) return true;
    std::optional<std::string> outcome;
    std::vector<Block> current = editor_->snapshot_blocks();
    if (current != saved_blocks_) {
        const Note* note = note_by_id(store_, *selected_note_id_);
        Status saved;
        if (note == nullptr || note->document.blocks != saved_blocks_) {
            saved = fail(std::string(translate("ui.the_saved_host_note_changed_while_you_were")));
        } else {
            saved = save_note_document(store_, *selected_note_id_, Document{current});
        }
        if (saved) {
            saved_blocks_ = std::move(current);
        } else {
            outcome = translate_with("ui.could_not_save_the_note", {{"error", saved.error().one_line()}});
        }
    }
    if (!outcome && !save_error_) return true;
    if (outcome && save_error_ == outcome) return false;
    save_error_ = std::move(outcome);
    if (view_listener_) view_listener_();
    return !save_error_;
}

std::optional<SelectedNoteView> Workspace::selected_view() const {
    if (!selected_note_id_ || !selected_path_) return std::nullopt;
    const Note* note = note_by_id(store_, *selected_note_id_);
    if (note == nullptr) return std::nullopt;
    SelectedNoteView view;
    view.title = note_title(*note, *selected_path_);
    for (const auto& p : note->paths) view.paths.push_back(display_path(p));
    return view;
}

bool Workspace::track_window_size(bool normal_state, float width, float height) {
    return window_size_.track(normal_state, width, height);
}

void Workspace::save_window_size_if_changed(std::ostream& errors) {
    window_size_.save_if_changed(window_size_writer_, errors);
}

bool Workspace::should_close(std::ostream& errors) {
    save_window_size_if_changed(errors);
    return save_selected_note();
}

}  // namespace dovu::ui
