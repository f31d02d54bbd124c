#include "sharing/host_share.hpp"

#include <utility>

#include "i18n/i18n.hpp"
#include "sharing/shared_notes.hpp"

namespace dovu::sharing {

std::unexpected<Error> refuse(std::string_view key) { return fail(std::string(translate(key))); }

Directory HostShare::whole_listing() const {
    if (c_.listing != nullptr) return Directory{};
    return listing(std::nullopt, {});
}

Directory HostShare::listing(const std::optional<std::string>& search,
                             const std::unordered_set<Uuid>& comment_matches) const {
    return build_directory_reply(notes(), c_.shared_folder, c_.share_name, search, comment_matches, c_.summary_tags);
}

const ListedNote* HostShare::kept_entry(const Uuid& id, const Note*& note) const {
    if (c_.current_listing == nullptr) return nullptr;
    const auto at = c_.current_listing->positions.find(id);
    if (at == c_.current_listing->positions.end() || at->second >= notes().size()) return nullptr;
    const ListedNote& listed = *c_.current_listing->notes[at->second];
    const Note& stored = notes()[at->second];
    if (stored.id != id || stored.stamp != listed.stamp || stored.stamp == 0) return nullptr;
    note = &stored;
    return &listed;
}

Result<SharedNoteRef> HostShare::find_shared(const Uuid& id) const {
    const Note* note = nullptr;
    if (const ListedNote* listed = kept_entry(id, note)) {
        if (!listed->summary) return refuse("sharing.this_note_is_outside_the_shared_folder");
        return SharedNoteRef{note, *listed->summary};
    }
    if (c_.current_listing != nullptr && !c_.current_listing->positions.contains(id)) {
        return refuse("sharing.this_note_is_outside_the_shared_folder");
    }
    return ensure_note_in_shared_folder(notes(), c_.shared_folder, id, c_.summary_tags);
}

SharedPathFinder HostShare::first_path_finder() const {
    if (c_.current_listing == nullptr) return shared_path_finder(notes(), c_.shared_folder);
    return [this](const Uuid& id) -> std::optional<RelativePath> {
        auto found = find_shared(id);
        if (!found) return std::nullopt;
        return std::move(found->summary.paths.front());
    };
}

std::string HostShare::revision_of(const Note& note) const { return note_revision(note, c_.revisions); }

Status HostShare::host_editing(const Uuid& id) const {
    if (c_.host_editing_note && *c_.host_editing_note == id) {
        return refuse("sharing.the_host_has_unsaved_edits_in_this_note");
    }
    return {};
}

Result<SharedNoteRef> HostShare::find_changeable(const Uuid& id) const {
    DOVU_TRY(host_editing(id));
    return find_shared(id);
}

}  // namespace dovu::sharing
