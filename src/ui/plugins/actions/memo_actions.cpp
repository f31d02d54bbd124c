// What an `EnsureMemo` answer does: the approved folder is looked up here,
// the file is made and read in the memo job, and the result is linked as a
// note (and opened, for a command that asked for it) back on the UI thread.

#include "store/store.hpp"
#include "ui/plugins/plugin_manager.hpp"

namespace dovu::ui {

void PluginManager::apply_ensure_memo(const Installed& record, const MemoRequest& request, const RunOrigin& origin) {
    auto folder = plugins::resolve_memo_folder(record, request.folder);
    if (!folder) return show_plugin_error(folder.error(), origin);
    const bool open = origin.from_command && request.open;
    if (open && context_.save_selected_note && !context_.save_selected_note()) return;
    const Language language = current_language();
    run_job<Result<plugins::MemoEntry>>(
        [ensure = engine_.ensure_memo, folder = std::move(*folder), filename = request.filename,
         content = request.content, language]() { return ensure(folder, filename, content, language); },
        [this, open, origin](Result<plugins::MemoEntry> entry) {
            apply_memo_result(std::move(entry), open, origin);
        });
}

void PluginManager::apply_memo_result(Result<plugins::MemoEntry> result, bool open, const RunOrigin& origin) {
    // Nothing is linked after a failure: neither a failed file step nor a
    // failed import goes on to the note.
    if (!result) return show_plugin_error(result.error(), origin);
    const std::string path_text = result->path.string();
    std::vector<ImportedNote> items;
    items.push_back(ImportedNote{result->path, std::nullopt, std::nullopt, std::move(result->document)});
    auto created = import_notes(*context_.store, std::move(items));
    if (!created) return show_plugin_error(created.error(), origin);
    if (!created->empty() && context_.notes_created) context_.notes_created(*created);
    if (open && (!context_.save_selected_note || context_.save_selected_note())) {
        auto note = create_note_for_path(*context_.store, path_text);
        if (!note) return show_plugin_error(note.error(), origin);
        if (context_.open_note) context_.open_note(note->id, note->path);
    }
    notify();
}

}  // namespace dovu::ui
