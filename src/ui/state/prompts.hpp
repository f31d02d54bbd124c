#pragma once
// The questions the Workspace asks the user, as texts and answers; the
// window shows them as message boxes and hands the answer back.

#include <string>

namespace dovu::ui {

// Asked when closing the window or switching away from the selected note is
// refused because its save failed. The answers are offered in the order
// cancel, retry, discard; cancel is the default and Escape's answer.
struct UnsavedPrompt {
    std::string title;
    std::string detail;  // carries the save error
    std::string cancel;
    std::string retry;
    std::string discard;
    // A fourth answer after them, when offered: the edits are copied to the
    // clipboard and the question asked again.
    std::string copy;
};
enum class UnsavedAnswer { Cancel, Retry, Discard, Copy };

// Asked before a note is deleted; cancel first, delete second.
struct DeletePrompt {
    std::string title;
    std::string detail;
    std::string cancel;
    std::string confirm;
};

}  // namespace dovu::ui
