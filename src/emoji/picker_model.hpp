#pragma once
// The state of the emoji picker without its widgets: the current results, the
// selected row, and what a keystroke or a click does to them.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "emoji/emoji.hpp"

namespace dovu::emoji {

struct EmojiPickerEvent {
    enum class Kind { Picked, Dismissed };
    Kind kind = Kind::Dismissed;
    std::string_view emoji;  // Picked: borrowed from the catalogue, valid while it lives
    friend bool operator==(const EmojiPickerEvent&, const EmojiPickerEvent&) = default;
};

// A request to scroll the result list so that a row is in view.
struct EmojiScrollRequest {
    enum class Align { Top, Bottom };
    size_t row = 0;
    Align align = Align::Top;
    friend bool operator==(const EmojiScrollRequest&, const EmojiScrollRequest&) = default;
};

// A keystroke as the application-wide interception sees it.
struct EmojiPickerKeystroke {
    std::string_view key;  // "up", "down", "enter", "escape", ...
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false;
    bool function = false;
};

// What handling a key asks of the view.
struct EmojiPickerKeyOutcome {
    bool rerender = false;
    std::optional<EmojiScrollRequest> scroll;
    std::optional<EmojiPickerEvent> event;
};

class EmojiPickerModel {
public:
    // Over the embedded catalogue: all entries, the first selected.
    EmojiPickerModel();
    // Over another catalogue (it must outlive the model).
    explicit EmojiPickerModel(const std::vector<EmojiEntry>& catalogue);

    const EmojiResults& results() const { return results_; }
    size_t selected() const { return selected_; }
    size_t result_count() const { return results_->size(); }
    // Rows shown at once: at most six.
    size_t visible_rows() const { return result_count() < 6 ? result_count() : 6; }

    // The search text changed (the whole text, untrimmed): new results, the first row
    // selected and scrolled to the top.
    EmojiScrollRequest on_search_changed(std::string_view text);

    // True when the picker takes this keystroke: Up, Down, Enter or Escape without any
    // modifier, while its search input has the focus and no input-method composition
    // is pending. Everything else passes on unchanged.
    static bool intercepts(const EmojiPickerKeystroke& keystroke, bool search_has_focus, bool composing);

    // Up and Down move the selection round the results; Enter picks the selected row
    // when there is one; Escape dismisses.
    EmojiPickerKeyOutcome handle_key(std::string_view key);

    // A click on a result row picks it, whatever row is selected.
    std::optional<EmojiPickerEvent> click_row(size_t row) const;

private:
    const std::vector<EmojiEntry>* catalogue_;
    EmojiResults results_;
    size_t selected_ = 0;
};

}  // namespace dovu::emoji
