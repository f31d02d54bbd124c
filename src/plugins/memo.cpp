/*
 * Puts a Markdown file into a folder the user approved, reads it back as a document and links it
 * to a note in the store. A setting key is first resolved to an ApprovedFolder; then the file name
 * and folder are checked, and the file is created and read through one open handle of that folder.
 * The folder is compared again between steps, because its path may come to mean another directory.
 * The resulting MemoEntry is what link_memo takes.
 */
#include "plugins/memo.hpp"

#include <array>
#include <cerrno>

#include "document/markdown.hpp"
#include "platform/files.hpp"
#include "store/store.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace dovu::plugins {

namespace {

Error text_of(std::string_view key) { return Error(std::string(translate(key))); }

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// "CON", "COM1", "LPT¹", "CONIN$" and the like, compared in capitals.
bool reserved_device_name(std::string_view stem) {
    // Only ASCII letters are folded, so the bytes of a character such as U+00B9 stay unchanged for
    // the comparison at the end.
    std::string upper(stem);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view name : plain) {
        if (upper == name) return true;
    }
    if (upper.size() < 4) return false;
    const std::string_view prefix = std::string_view(upper).substr(0, 3);
    if (prefix != "COM" && prefix != "LPT") return false;
    // The rest must be exactly one digit from 1 to 9 or one superscript digit: "com1" is reserved,
    // "COM0" and "COM10" are not. The superscripts take two bytes in UTF-8, so the one-byte test
    // cannot match them.
    const std::string_view rest = std::string_view(upper).substr(3);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    return rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3";
}

// The end of `text` without trailing Unicode white space.
std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        const utf8::Decoded d = utf8::decode_before(text, text.size());
        if (!d.valid || !unicode::is_white_space(d.code_point)) break;
        text.remove_suffix(d.length);
    }
    return text;
}

// The approved folder is still the one stored, and `dir` is a handle of it.
Status check_folder_handle(const ApprovedFolder& folder, const platform::Directory& dir) {
    DOVU_TRY(check_approved_folder(folder));
    auto held = dir.identity();
    DOVU_TRY(held);
    // Ties the path to the handle: another folder put at the same path passes the path check
    // above, but its identity differs from the one held open.
    auto now = platform::path_status(folder.path, false);
    if (!now || now->type != platform::EntryType::directory || now->identity != *held)
        return fail(text_of("plugins.memo_folder_changed"));
    return {};
}

}  // namespace

Result<ApprovedFolder> choose_approved_folder(const fs::path& path) {
    auto canonical = platform::canonical_path(path);
    DOVU_TRY(canonical);
    auto status = platform::path_status(*canonical, true);
    if (!status) return fail(std::move(status.error().error));
    auto own = platform::path_status(*canonical, false);
    if (!own) return fail(std::move(own.error().error));
    if (status->type != platform::EntryType::directory || own->type != platform::EntryType::directory)
        return fail(text_of("plugins.choose_folder"));
    return ApprovedFolder{std::move(*canonical), std::nullopt};
}

Status check_approved_folder(const ApprovedFolder& folder) {
    auto fresh = choose_approved_folder(folder.path);
    if (!fresh) return fail(std::move(fresh.error()).with_context(std::string(translate("plugins.memo_folder_changed"))));
    // The fresh result carries no identity, so a stored folder that has one compares unequal and
    // is refused even when its path matches.
    if (fresh->path != folder.path || fresh->identity != folder.identity)
        return fail(text_of("plugins.memo_folder_changed"));
    return {};
}

Result<ApprovedFolder> resolve_memo_folder(const Installed& installed, std::string_view key) {
    if (installed.manifest.permissions.empty()) return fail(text_of("plugins.memo_permission_missing"));
    const Setting* setting = nullptr;
    // A setting with the right key but another kind is passed over, so a text setting cannot stand
    // in for a folder.
    for (const Setting& s : installed.manifest.settings) {
        if (s.key == key && s.kind == SettingKind::folder) {
            setting = &s;
            break;
        }
    }
    if (!setting) return fail(text_of("plugins.memo_folder_required"));
    auto stored = installed.settings.find(setting->key);
    if (stored == installed.settings.end()) return fail(text_of("plugins.memo_folder_required"));
    auto folder = read_approved_folder(stored->second);
    if (!folder) return fail(text_of("plugins.memo_folder_required"));
    return std::move(*folder);
}

bool valid_memo_filename(std::string_view name) {
    // Lengths are in bytes. UTF-8 validity is settled before the decoding below, which advances by
    // the decoded length.
    if (name.size() > memo_filename_limit || name.size() < 3 || !utf8::is_valid(name)) return false;
    if (name.front() == '.' || !name.ends_with(".md")) return false;
    if (unicode::is_white_space(utf8::decode_at(name, 0).code_point) ||
        unicode::is_white_space(utf8::decode_before(name, name.size()).code_point))
        return false;
    for (std::size_t pos = 0; pos < name.size();) {
        const utf8::Decoded d = utf8::decode_at(name, pos);
        if (is_control(d.code_point)) return false;
        switch (d.code_point) {
            case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
                return false;
            default:
                break;
        }
        pos += d.length;
    }
    // The stem ends at the first dot and loses trailing white space: "con.notes.md" gives "con"
    // and "NUL .md" gives "NUL", both refused. A dot is certain to exist because the name ends in
    // ".md".
    return !reserved_device_name(trim_end(name.substr(0, name.find('.'))));
}

Result<MemoEntry> ensure_memo_file(const ApprovedFolder& folder, std::string_view filename, std::string_view content,
                                   const MemoHooks& hooks) {
    if (!valid_memo_filename(filename)) return fail(text_of("plugins.memo_invalid_filename"));
    if (content.size() > memo_file_limit) return fail(text_of("plugins.memo_file_too_large"));
    DOVU_TRY(check_approved_folder(folder));

    // From here on everything happens through a handle of the folder, which
    // is checked to be the approved one.
    auto dir = platform::Directory::open_no_follow(folder.path);
    DOVU_TRY(dir);
    DOVU_TRY(check_folder_handle(folder, *dir));
    const fs::path target = folder.path / fs::path(std::string(filename));

    auto found = dir->entry_status(filename);
    DOVU_TRY(found);
    if (!*found) {
        // The callback repeats the folder check after the content is written and before the move,
        // since the folder may have been exchanged in the meantime.
        auto created = dir->create_new_file(filename, content, 0644, [&]() -> Status {
            if (hooks.before_move) hooks.before_move();
            return check_folder_handle(folder, *dir);
        });
        // `false`: the name appeared meanwhile; that file is used as it is.
        DOVU_TRY(created);
    }

    // Looked up afresh whether the file was just created, appeared meanwhile or existed before.
    // The identity found here is compared with that of the opened file further down.
    auto status = dir->entry_status(filename);
    DOVU_TRY(status);
    if (!*status) return fail(platform::system_error(target.string(), ENOENT));
    // Anything but a regular file (a folder, a link, a pipe) is refused.
    if ((*status)->type != platform::EntryType::regular) return fail(text_of("plugins.memo_unsafe_file"));
    auto canonical = platform::canonical_path(target);
    DOVU_TRY(canonical);
    if (*canonical != target) return fail(text_of("plugins.memo_unsafe_file"));

    if (hooks.before_read) hooks.before_read();
    auto file = dir->open_file(filename);
    if (!file) {
        if (file.error().refused_link) return fail(text_of("plugins.memo_unsafe_file"));
        return fail(std::move(file.error().error));
    }
    auto opened = file->status();
    DOVU_TRY(opened);
    // The name could have been given to another file between the lookup and the open; a differing
    // identity reveals that before any content is read.
    if (opened->type != platform::EntryType::regular || opened->identity != (*status)->identity)
        return fail(text_of("plugins.memo_unsafe_file"));
    // One extra byte is enough to detect an oversized file without reading it whole: 1,048,576
    // bytes are accepted, 1,048,577 are refused.
    auto text = file->read_up_to(memo_file_limit + 1);
    DOVU_TRY(text);
    if (!utf8::is_valid(*text)) return fail("stream did not contain valid UTF-8");
    if (text->size() > memo_file_limit) return fail(text_of("plugins.memo_file_too_large"));

    // The view points into `text`, which must stay alive until the conversion. Repeated byte order
    // marks are all dropped, three bytes each.
    std::string_view body = *text;
    while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    return MemoEntry{target, markdown_to_document(body)};
}

Result<MemoEntry> run_memo_job(const ApprovedFolder& folder, std::string_view filename, std::string_view content,
                               Language language) {
    // The override lasts until the call below has returned, so error texts are translated and
    // copied while it is in force.
    LanguageOverrideScope scope(language);
    return ensure_memo_file(folder, filename, content);
}

Result<MemoLink> link_memo(Store& store, MemoEntry entry, bool open) {
    MemoLink link;
    const std::string path_text = entry.path.string();
    std::vector<ImportedNote> items;
    items.push_back(ImportedNote{entry.path, std::nullopt, std::nullopt, std::move(entry.document)});
    auto created = import_notes(store, std::move(items));
    DOVU_TRY(created);
    link.created = std::move(*created);
    if (open) {
        // Runs only after the import succeeded; asking for the note first could create one for the
        // path before its document was imported.
        auto note = create_note_for_path(store, path_text);
        DOVU_TRY(note);
        link.opened = note->id;
    }
    return link;
}

}  // namespace dovu::plugins
