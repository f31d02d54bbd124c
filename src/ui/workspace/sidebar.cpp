#include "ui/workspace/sidebar.hpp"

#include <utility>

#include <thread>

#include "platform/memory.hpp"
#include "ui/panels/note_lists.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

WorkspaceSidebar::WorkspaceSidebar(Store& store, Clock clock, Messages& messages, const NoteSelection& selection,
                                   SidebarPorts ports)
    : store_(store), clock_(std::move(clock)), messages_(messages), selection_(selection), ports_(std::move(ports)) {}

void WorkspaceSidebar::select_sidebar_tab(SidebarTab tab) {
    // There is no Admin tab while nothing is hosted.
    if (tab == SidebarTab::Admin && !ports_.hosting()) return;
    tab_ = tab;
    messages_.clear_plugin_error();
    ports_.tab_selected(tab);
    notify();
}

void WorkspaceSidebar::set_search_text(std::string text) {
    list_search_due_.reset();
    if (text == search_text_ && text == listed_search_text_) return;
    listed_search_text_ = text;
    search_text_ = std::move(text);
    // Notifies.
    ports_.search_input_event();
}

void WorkspaceSidebar::type_search_text(std::string text) {
    if (text == search_text_) return;
    const Clock::time_point now = clock_.now();
    const bool in_burst = last_search_key_ && now - *last_search_key_ < kSearchBurstGap;
    last_search_key_ = now;
    search_text_ = std::move(text);
    if (search_query(search_text_) == search_query(listed_search_text_)) {
        // The list would not change (only spaces around the query did).
        listed_search_text_ = search_text_;
        list_search_due_.reset();
    } else {
        const std::chrono::milliseconds delay = in_burst ? kSearchBurstGap : std::chrono::milliseconds{0};
        list_search_due_ = now + delay;
        if (list_search_waker_) list_search_waker_(delay);
    }
    // Notifies (the list stays as it is until it is due).
    ports_.search_input_event();
}

bool WorkspaceSidebar::run_due_list_search() {
    if (!list_search_due_) return false;
    const Clock::time_point now = clock_.now();
    if (now < *list_search_due_) {
        // Woken early (a coarse timer may fire a little before its time):
        // the list must still follow, so wait for the rest.
        if (list_search_waker_) list_search_waker_(std::chrono::ceil<std::chrono::milliseconds>(*list_search_due_ - now));
        return false;
    }
    list_search_due_.reset();
    if (listed_search_text_ == search_text_) return false;
    listed_search_text_ = search_text_;
    notify();
    return true;
}

void WorkspaceSidebar::toggle_collapsed_path(const fs::path& path) {
    toggle_collapsed(collapsed_paths_, path);
    notify();
}

void WorkspaceSidebar::reveal_path(const fs::path& path) { ui::reveal_path(collapsed_paths_, path); }

void WorkspaceSidebar::toggle_collapsed_tag(const std::string& tag) {
    ui::toggle_collapsed_tag(collapsed_tags_, tag);
    notify();
}

SidebarInput WorkspaceSidebar::sidebar_input() const {
    SidebarInput input;
    input.tab = tab_;
    input.search_text = listed_search_text_;
    input.collapsed_paths = &collapsed_paths_;
    input.collapsed_tags = &collapsed_tags_;
    input.selection = ListSelection{selection_.selected_path(), selection_.selected_note_id()};
    // A search also finds the notes by their comments.
    if (auto query = search_query(listed_search_text_)) {
        comment_matches_ = ports_.notes_with_comment(*query);
        input.comment_matches = &comment_matches_;
    } else if (tab_ == SidebarTab::Tags) {
        // The joined share's notes stand in the tag groups beside the local ones.
        shared_tags_ = ports_.shared_tags();
        input.shared_tags = &shared_tags_;
    }
    return input;
}

SidebarList WorkspaceSidebar::sidebar_list() const { return ui::sidebar_list(store_.notes(), sidebar_input()); }

SidebarList WorkspaceSidebar::drawn_sidebar_list() { return drawn_sidebar_list(sidebar_input()); }

SidebarList WorkspaceSidebar::drawn_sidebar_list(const SidebarInput& input) {
    // The Paths tab's tree, shared by every list of the same notes; a search
    // or another tab does without it.
    std::shared_ptr<const PathTree> tree;
    if (input.tab == SidebarTab::Paths && !search_query(input.search_text)) tree = path_tree();
    return ui::sidebar_rows(store_, note_index_, input, std::move(tree));
}

SidebarListKey WorkspaceSidebar::sidebar_list_key() const { return sidebar_list_key(sidebar_input()); }

SidebarListKey WorkspaceSidebar::sidebar_list_key(const SidebarInput& input) const {
    return ui::sidebar_list_key(store_, input);
}

void WorkspaceSidebar::make_note_index_in_background(jobs::BackgroundJobs& jobs, std::function<void()> made) {
    // The thread reads a compact copy of what the index is made of, not
    // the store's list, which changes meanwhile.
    auto notes = std::make_shared<const NotesForIndex>(store_.notes());
    jobs.run<Result<std::shared_ptr<NoteIndex>>>(
        note_index_slot_,
        [notes = std::move(notes)]() mutable -> Result<std::shared_ptr<NoteIndex>> {
            auto index = std::make_shared<NoteIndex>();
            index->make_all(*notes);
            // The copy goes here, on the pool thread, not on the UI thread.
            notes.reset();
            return index;
        },
        [this, made = std::move(made)](Result<std::shared_ptr<NoteIndex>> index) {
            if (index && *index) note_index_ = std::move(**index);
            if (made) made();
        });
}

WorkspaceSidebar::MadeFromNotes WorkspaceSidebar::release_made_from_notes() {
    settle_path_tree_ahead();
    MadeFromNotes made{std::exchange(note_index_, NoteIndex{}), std::move(path_tree_)};
    path_tree_.reset();
    path_tree_revision_ = 0;
    note_index_slot_.invalidate();
    return made;
}

std::vector<std::string> WorkspaceSidebar::note_tags() {
    std::vector<std::string> tags;
    for (const IndexedTagGroup& group : *note_index_.tag_groups(store_.notes())) tags.push_back(group.tag);
    return tags;
}

void WorkspaceSidebar::make_path_tree_ahead() {
    if (loaded_tree_.valid() || store_.notes().empty()) return;
    loaded_tree_revision_ = store_.notes_revision();
    loaded_tree_ = jobs::Ahead<PathTree>([&notes = store_.notes(), caller = std::this_thread::get_id()] {
        // The caller's own heap is left as it is when no thread could be
        // started and the tree is made when it is taken.
        if (std::this_thread::get_id() != caller) platform::prefer_huge_pages_for_thread_heap();
        return build_path_tree(notes);
    });
}

void WorkspaceSidebar::settle_path_tree_ahead() {
    if (!loaded_tree_.valid()) return;
    PathTree tree = loaded_tree_.take();
    if (store_.notes_revision() != loaded_tree_revision_) {
        // The thread read the store's list while it changed: a fault of
        // this window's order of work, which no user can cause. The tree
        // is dropped (made again for the notes as they are) and the fault
        // is told.
        messages_.tell("paths tree: the notes changed while their tree was made ahead");
        return;
    }
    path_tree_ = std::make_shared<const PathTree>(std::move(tree));
    path_tree_revision_ = loaded_tree_revision_;
    ++path_tree_builds_;
}

std::shared_ptr<const PathTree> WorkspaceSidebar::path_tree() {
    settle_path_tree_ahead();
    if (!path_tree_ || path_tree_revision_ != store_.notes_revision()) {
        path_tree_ = std::make_shared<const PathTree>(build_path_tree(store_.notes()));
        path_tree_revision_ = store_.notes_revision();
        ++path_tree_builds_;
    }
    return path_tree_;
}

}  // namespace dovu::ui
