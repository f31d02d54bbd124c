#include "sharing/shared_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "discovery/tags.hpp"
#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "store/paths.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::sharing {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> outside_path() {
    return fail(std::string(translate("sharing.choose_a_path_relative_to_the_shared_folder")));
}

std::string joined(const RelativePath& segments) {
    if (segments.empty()) return ".";
    std::string out;
    for (const std::string& segment : segments) {
        if (!out.empty()) out += '/';
        out += segment;
    }
    return out;
}

bool contains_lowered(std::string_view text, const std::string& search) {
    return unicode::to_lower(text).find(search) != std::string::npos;
}

}  // namespace

Result<fs::path> open_shared_folder(const fs::path& folder) {
    auto canonical = platform::canonical_path(folder);
    if (!canonical) {
        return fail(Error(std::string(translate("sharing.could_not_open_the_shared_folder")),
                          {canonical.error().one_line()}));
    }
    struct stat st {};
    if (::stat(canonical->c_str(), &st) != 0) {
        return fail(Error(std::string(translate("sharing.could_not_open_the_shared_folder")),
                          {system_error_text(errno)}));
    }
    if (!S_ISDIR(st.st_mode)) return fail(std::string(translate("sharing.choose_a_folder")));
    return canonical;
}

bool is_valid_shared_segment(std::string_view segment) {
    return !segment.empty() && segment.size() <= kMaxSegmentBytes && segment != "." && segment != ".." &&
           segment.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos && utf8::is_valid(segment);
}

Status validate_shared_path(const RelativePath& segments) {
    if (segments.size() > kMaxPathSegments) return outside_path();
    for (const std::string& segment : segments) {
        if (!is_valid_shared_segment(segment)) return outside_path();
    }
    return {};
}

std::optional<RelativePath> relative_shared_path(const fs::path& path, const fs::path& shared_folder) {
    const PathComponents folder = path_components(shared_folder.native());
    const PathComponents inside = path_components(path.native());
    if (folder.absolute != inside.absolute || inside.parts.size() < folder.parts.size()) return std::nullopt;
    for (std::size_t i = 0; i < folder.parts.size(); ++i) {
        if (folder.parts[i] != inside.parts[i]) return std::nullopt;
    }
    RelativePath segments;
    for (std::size_t i = folder.parts.size(); i < inside.parts.size(); ++i) {
        const std::string_view part = inside.parts[i];
        if (part == ".." || !utf8::is_valid(part)) return std::nullopt;
        segments.emplace_back(part);
    }
    if (!validate_shared_path(segments)) return std::nullopt;
    return segments;
}

Result<fs::path> resolve_shared_path(const RelativePath& segments, const fs::path& shared_folder) {
    DOVU_TRY(validate_shared_path(segments));
    fs::path path = shared_folder;
    for (const std::string& segment : segments) path /= segment;
    return path;
}

bool all_paths_inside_shared_folder(const LinkedPaths& paths, const fs::path& shared_folder) {
    for (const fs::path path : paths) {
        if (!relative_shared_path(path, shared_folder)) return false;
    }
    return true;
}

namespace {

// Every tag of the note with its count, as the host's own Tags tab counts
// them: a guest sees what the host has, never a part of it.
SummaryTags::Tags scanned_tags(const Note& note) { return document_tags(note.document); }

Summary make_summary(const Note& note, std::vector<RelativePath> paths, SummaryTags* tags) {
    Summary summary;
    summary.id = note.id;
    summary.paths = std::move(paths);
    summary.alias = note.alias;
    summary.icon = note.icon;
    summary.favorite = note.favorite;
    summary.tags = tags != nullptr ? tags->of(note) : scanned_tags(note);
    return summary;
}

std::vector<RelativePath> kept_paths(const Note& note, const fs::path& shared_folder) {
    std::vector<RelativePath> kept;
    for (const fs::path path : note.paths) {
        if (auto relative = relative_shared_path(path, shared_folder)) kept.push_back(std::move(*relative));
    }
    return kept;
}

bool matches_search(const Note& note, const std::vector<RelativePath>& paths, const std::string& search) {
    if (note.alias && contains_lowered(*note.alias, search)) return true;
    for (const RelativePath& path : paths) {
        if (contains_lowered(joined(path), search)) return true;
    }
    for (const BlockView block : note.document) {
        if (const auto text = block.as_text(); text && contains_lowered(text->text, search)) return true;
    }
    return false;
}

}  // namespace

const SummaryTags::Tags& SummaryTags::of(const Note& note) {
    if (note.stamp == 0) {
        ++scans_;
        scanned_ = scanned_tags(note);
        return scanned_;
    }
    Kept& kept = kept_[note.id];
    if (kept.stamp != note.stamp) {
        ++scans_;
        kept.tags = scanned_tags(note);
        kept.stamp = note.stamp;
    }
    return kept.tags;
}

void SummaryTags::keep_only(const std::vector<Note>& notes) {
    if (kept_.size() <= notes.size()) return;
    std::unordered_map<Uuid, Kept> still;
    for (const Note& note : notes) {
        if (auto at = kept_.find(note.id); at != kept_.end()) still.emplace(note.id, std::move(at->second));
    }
    kept_ = std::move(still);
}

std::optional<Summary> shared_note_summary(const Note& note, const fs::path& shared_folder,
                                           const std::optional<std::string>& search, SummaryTags* tags) {
    std::vector<RelativePath> paths = kept_paths(note, shared_folder);
    if (paths.empty()) return std::nullopt;
    if (search && !matches_search(note, paths, *search)) return std::nullopt;
    return make_summary(note, std::move(paths), tags);
}

Result<SharedNoteRef> ensure_note_in_shared_folder(const std::vector<Note>& notes, const fs::path& shared_folder,
                                                   const Uuid& id, SummaryTags* tags) {
    for (const Note& note : notes) {
        if (note.id != id) continue;
        if (auto summary = shared_note_summary(note, shared_folder, std::nullopt, tags)) {
            return SharedNoteRef{&note, std::move(*summary)};
        }
        break;
    }
    return fail(std::string(translate("sharing.this_note_is_outside_the_shared_folder")));
}

std::string shared_note_title(const Summary& summary) {
    if (summary.alias) return *summary.alias;
    if (!summary.paths.empty()) return joined(summary.paths.front());
    return std::string(translate("sharing.shared_folder_note"));
}

Directory build_directory_reply(const std::vector<Note>& notes, const fs::path& shared_folder,
                                std::string_view share_name, const std::optional<std::string>& search,
                                const std::unordered_set<Uuid>& comment_matches, SummaryTags* tags) {
    Directory directory;
    directory.alias = std::string(share_name);
    for (const Note& note : notes) {
        const bool by_comment = search && comment_matches.contains(note.id);
        auto summary = shared_note_summary(note, shared_folder, by_comment ? std::nullopt : search, tags);
        if (summary) directory.notes.push_back(std::move(*summary));
    }
    if (tags != nullptr) tags->keep_only(notes);
    directory.supports_search = directory.supports_collaboration = directory.supports_activity =
        directory.supports_live_editing = true;
    return directory;
}

SharedNote make_shared_note(const SharedNoteRef& shared, std::string revision) {
    return SharedNote{shared.summary, shared.note->document.unpack(), std::move(revision)};
}

}  // namespace dovu::sharing
