/*
 * Keeps a selected row index in step with a shared result list and turns keys and clicks into
 * requests for the view. A search replaces the list and puts the index back to 0; Up and Down move
 * it, and Enter reads the entry under it. handle_key looks at the key name alone, so modifiers,
 * focus and composition count only in intercepts.
 */
#include "emoji/picker_model.hpp"

namespace dovu::emoji {

EmojiPickerModel::EmojiPickerModel() : EmojiPickerModel(emoji_catalogue()) {}

EmojiPickerModel::EmojiPickerModel(const std::vector<EmojiEntry>& catalogue)
    : catalogue_(&catalogue), results_(search_emoji_in(catalogue, "")) {}

EmojiScrollRequest EmojiPickerModel::on_search_changed(std::string_view text) {
    results_ = search_emoji_in(*catalogue_, text);
    // The old index could lie past the end of a shorter new list.
    selected_ = 0;
    return {0, EmojiScrollRequest::Align::Top};
}

bool EmojiPickerModel::intercepts(const EmojiPickerKeystroke& keystroke, bool search_has_focus, bool composing) {
    if (keystroke.control || keystroke.alt || keystroke.shift || keystroke.platform || keystroke.function) {
        return false;
    }
    const std::string_view key = keystroke.key;
    if (key != "up" && key != "down" && key != "enter" && key != "escape") return false;
    return search_has_focus && !composing;
}

EmojiPickerKeyOutcome EmojiPickerModel::handle_key(std::string_view key) {
    EmojiPickerKeyOutcome outcome;
    const size_t n = result_count();
    if (key == "up") {
        if (n == 0) return outcome;
        // Adding n first keeps the unsigned index from going below zero: with 5 results, row 0
        // gives (0 + 5 - 1) % 5 = 4, the last row.
        selected_ = (selected_ + n - 1) % n;
        outcome.scroll = EmojiScrollRequest{selected_, EmojiScrollRequest::Align::Top};
        outcome.rerender = true;
    } else if (key == "down") {
        if (n == 0) return outcome;
        selected_ = (selected_ + 1) % n;
        outcome.scroll = EmojiScrollRequest{selected_, EmojiScrollRequest::Align::Bottom};
        outcome.rerender = true;
    } else if (key == "enter") {
        // With no results both sides are 0, so Enter gives an outcome without an event.
        if (selected_ < n) {
            outcome.event = EmojiPickerEvent{EmojiPickerEvent::Kind::Picked, (*results_)[selected_]->emoji};
        }
    } else if (key == "escape") {
        outcome.event = EmojiPickerEvent{EmojiPickerEvent::Kind::Dismissed, {}};
    }
    return outcome;
}

std::optional<EmojiPickerEvent> EmojiPickerModel::click_row(size_t row) const {
    if (row >= result_count()) return std::nullopt;
    return EmojiPickerEvent{EmojiPickerEvent::Kind::Picked, (*results_)[row]->emoji};
}

}  // namespace dovu::emoji
