#pragma once
// What the window tells the user and its standard error: the status line
// (the failure of the last user action, or nothing) and the diagnostic
// lines the next poll hands out. Every part of the Workspace writes here,
// so the rules about which text may replace which live in one place.

#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "ui/state/status_line.hpp"

namespace dovu::ui {

class Messages {
public:
    const std::optional<std::string>& status_line() const { return status_line_; }
    // The line itself, for the models that write it through a pointer.
    StatusLine& status_line_slot() { return status_line_; }
    // Puts a text on the status line (none clears it).
    void set_status_line(std::optional<std::string> text) { status_line_ = std::move(text); }
    // A catalog text, which follows a language switch.
    void set_status_line(ShownText text) { status_line_ = std::move(text); }
    void retranslate() { status_line_.retranslate(); }
    void clear_status_line() { status_line_.reset(); }
    void show_error(const Error& error) { status_line_ = error.one_line(); }
    // Shows the error unless the same text already stands; true when it changed.
    bool show_error_once(const Error& error);

    // A failed plug-in command's line: it stands until the user moves on.
    void show_plugin_error(std::string text);
    // A failed plug-in command speaks of what the user just did: once they
    // move on to another page or tab (or note, which clears the line anyway)
    // it goes. A text of another kind that has replaced it meanwhile stays.
    void clear_plugin_error();

    // A line for standard error, handed out by the next poll.
    void tell(std::string line);
    // The lines told since the last call, oldest first.
    std::vector<std::string> take_told();

private:
    StatusLine status_line_;
    // The last failed plug-in command's text while it may still stand on the
    // status line.
    std::optional<std::string> plugin_error_line_;
    std::vector<std::string> diagnostics_;
};

}  // namespace dovu::ui
