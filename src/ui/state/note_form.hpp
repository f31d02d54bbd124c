#pragma once
// The one small form of the centre column (open a note for a path, link a
// path to a note, rename a note and set its icon), and the answer of a
// system picker as the Workspace receives it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/uuid.hpp"

namespace dovu::ui {

enum class NoteFormKind { Open, Link, Alias };

struct NoteForm {
    NoteFormKind kind = NoteFormKind::Open;
    std::optional<Uuid> note;         // the note of a Link or Alias form
    std::string text;                 // the input's text
    std::optional<std::string> icon;  // Alias: the icon the note is to get
    bool icon_picker_open = false;
    // Unique for every form opened in this run: a picker answer carries the
    // token of the form it was opened for.
    std::uint64_t token = 0;

    // Translated texts of the form's kind.
    std::string title() const;
    std::string placeholder() const;
    std::string submit_label() const;
};

// What a file or folder picker answered.
struct PickerAnswer {
    enum class Kind { Cancelled, Failed, Chosen };
    Kind kind = Kind::Cancelled;
    std::string error;                        // Failed: the picker's error text
    std::vector<std::filesystem::path> paths;  // Chosen: may be empty
};

// The name an Alias form stores: the text trimmed of white space at both
// ends, none when nothing is left.
std::optional<std::string> alias_from_input(std::string_view text);

}  // namespace dovu::ui
