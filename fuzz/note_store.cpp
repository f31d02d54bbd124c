// The note store "dovu.sqlite3" as the program opens it at start-up: the
// input is the whole file, or rows inserted into the tables the program
// created (fuzz/database.hpp; the options give the schema version to
// store). Opening fails with an error, or every note holds: UTF-8 texts and
// paths, a document that holds its invariants and writes as JSON that reads
// back equal, found by its id and its paths; the settings the program reads
// at start-up read or fail with an error; opening again gives the same
// notes. Then the program's changes run (favourite, alias and icon, a saved
// document, a deletion) and opening again gives the notes in memory.
#include <cctype>
#include <cmath>

#include "document/document_json.hpp"
#include "fuzz/database.hpp"
#include "fuzz/document_checks.hpp"
#include "fuzz/scratch.hpp"
#include "plugins/installed.hpp"
#include "records/settings_values.hpp"
#include "store/preferences.hpp"
#include "store/store.hpp"

namespace {

using namespace dovu;
namespace fs = std::filesystem;

void check_error(const Error& error) { FUZZ_CHECK(utf8::is_valid(error.one_line()), "error text is valid UTF-8"); }

bool same_notes(const std::vector<Note>& a, const std::vector<Note>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].paths != b[i].paths || a[i].alias != b[i].alias || a[i].icon != b[i].icon ||
            a[i].favorite != b[i].favorite || !(a[i].document == b[i].document)) {
            return false;
        }
    }
    return true;
}

void check_notes(const Store& store, bool intact) {
    for (const Note& note : store.notes()) {
        FUZZ_CHECK(!note.alias || utf8::is_valid(*note.alias), "an alias is UTF-8");
        FUZZ_CHECK(!note.icon || utf8::is_valid(*note.icon), "an icon is UTF-8");
        fuzz::check_document(note.document.unpack());
        const std::string json = document_to_json(note.document);
        FUZZ_CHECK(utf8::is_valid(json), "a note's document writes as UTF-8");
        auto again = document_from_json(json);
        FUZZ_CHECK(again.has_value() && *again == note.document, "a note's document reads back equal");
        const Note* by_id = note_by_id(store, note.id);
        FUZZ_CHECK(by_id != nullptr && by_id->id == note.id, "a note is found by its id");
        if (intact) FUZZ_CHECK(by_id == &note, "note ids are unique");
        for (const LinkedPath& path : note.paths) {
            FUZZ_CHECK(utf8::is_valid(path.native()), "a linked path is UTF-8");
            const Note* by_path = note_by_path(store.notes(), path);
            FUZZ_CHECK(by_path != nullptr, "a note is found by its path");
            if (auto identity = read_path_identity(store, path)) {
                FUZZ_CHECK(!identity->identity || utf8::is_valid(*identity->identity), "a path identity is UTF-8");
            } else {
                check_error(identity.error());
            }
        }
    }
}

// The settings as the program's start, the workspace, the sharing page and
// the plug-in manager read them.
void check_settings(const Store& store) {
    for (std::string_view key : {kAppearanceKey, kEditorPreferencesKey, kWindowSizeKey, kPanelWidthsKey,
                                 kHostNetworkKey, std::string_view(plugins::installed_plugins_key)}) {
        auto value = get_setting(store, key);
        if (!value) {
            check_error(value.error());
            continue;
        }
        FUZZ_CHECK(!*value || utf8::is_valid(**value), "a setting is UTF-8");
    }
    if (auto preferences = load_preferences(store); !preferences) check_error(preferences.error());
    if (auto stored = get_setting(store, kWindowSizeKey)) {
        const WindowSize size = window_size_or_default(*stored);
        FUZZ_CHECK(std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0,
                   "the window size is finite and positive");
    }
    if (auto stored = get_setting(store, kPanelWidthsKey)) (void)panel_widths_or_default(*stored);
    if (auto stored = get_setting(store, kHostNetworkKey)) (void)host_network_or_default(*stored);
    if (auto plugins = plugins::load_installed_plugins(store); !plugins) check_error(plugins.error());
}

// The program's changes to the first notes, each allowed to fail with an
// error (the list is then as before).
void change_notes(Store& store) {
    std::vector<Uuid> ids;
    for (const Note& note : store.notes()) {
        if (ids.size() < 3) ids.push_back(note.id);
    }
    if (ids.empty()) return;
    if (auto s = toggle_favorite(store, ids[0]); !s) check_error(s.error());
    if (auto s = set_alias_and_icon(store, ids[0], std::string("Renamed"), std::nullopt); !s) check_error(s.error());
    Document edited = note_by_id(store, ids[0])->document.unpack();
    TextBlock added;
    added.text = "saved again";
    edited.blocks.push_back(added);
    if (auto s = save_note_document(store, ids[0], std::move(edited)); !s) check_error(s.error());
    if (ids.size() > 1) {
        if (auto s = delete_note(store, ids[1]); !s) check_error(s.error());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes_of(data, size);
    fuzz::ScratchFolder folder;
    if (folder.path().empty()) return 0;
    const fs::path& data_dir = folder.path();
    const fs::path file = data_dir / "dovu.sqlite3";

    const bool whole_file = fuzz::is_database_file(input);
    if (whole_file) {
        fuzz::write_bytes(file, input);
    } else {
        const fuzz::Rows rows = fuzz::split_rows(input);
        {
            auto made = open_note_store(data_dir);
            FUZZ_CHECK(made.has_value(), "a new note store opens");
        }
        fuzz::RawDatabase raw(file);
        fuzz::insert_rows(raw.handle(), rows.rows,
            {{'n', "INSERT INTO notes (id, alias, body, favorite, structured, icon) VALUES (?, ?, ?, ?, ?, ?)",
              "INSERT OR REPLACE INTO notes (id, alias, body, favorite, structured, icon) VALUES (?, ?, ?, ?, ?, ?)"},
             {'p', "INSERT INTO note_paths (path, note_id, identity, bookmark) VALUES (?, ?, ?, ?)",
              "INSERT OR REPLACE INTO note_paths (path, note_id, identity, bookmark) VALUES (?, ?, ?, ?)"},
             {'s', "INSERT INTO settings (key, value) VALUES (?, ?)",
              "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)"}},
            fuzz::FieldContext{});
        // The options: a schema version to store instead of 3, when they
        // begin with a digit or "-".
        if (!rows.options.empty() && (std::isdigit(static_cast<unsigned char>(rows.options.front())) ||
                                      rows.options.front() == '-')) {
            const std::string pragma = "PRAGMA user_version = " + std::to_string(fuzz::number_of(rows.options));
            (void)sqlite3_exec(raw.handle(), pragma.c_str(), nullptr, nullptr, nullptr);
        }
    }

    auto store = open_note_store(data_dir);
    if (!store) {
        check_error(store.error());
        return 0;
    }
    // A file given whole may be damaged anywhere (an index that misses a row,
    // an update that finds nothing); ids are unique and changes read back
    // only on intact files.
    const bool intact = !whole_file;
    check_notes(*store, intact);
    check_settings(*store);
    {
        auto again = open_note_store(data_dir);
        if (intact) FUZZ_CHECK(again.has_value(), "an opened note store opens again");
        if (again) FUZZ_CHECK(same_notes(store->notes(), again->notes()), "opening again gives the same notes");
    }
    change_notes(*store);
    check_notes(*store, intact);
    auto reopened = open_note_store(data_dir);
    if (intact) {
        FUZZ_CHECK(reopened.has_value(), "a changed note store opens again");
        FUZZ_CHECK(same_notes(store->notes(), reopened->notes()), "the notes in memory are the notes stored");
    } else if (!reopened) {
        check_error(reopened.error());
    }
    return 0;
}
